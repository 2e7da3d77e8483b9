# Pulse width error distributions from pulse_bench, one panel per delay.
#   gnuplot -e "data='pulse-errors.tsv'; out='pulse-errors.svg'" pulse-errors.gp
set terminal svg size 1400,800 dynamic font "sans,11" background rgb "white"
set output out
set datafile separator "\t"
set multiplot layout 2,4 title "pinpulse: pulse width error (width - delay), cumulative share of pulses"
set logscale x
set xrange [0.01:100000]
set format x "10^{%T}"
set yrange [0:1]
set grid
set key bottom right
set xlabel "error (us, log)"
floor_us(e) = e < 0.01 ? 0.01 : e
pick(d, m) = (column(1) == d && strcol(2) eq m) ? floor_us(column(4)) : NaN
do for [d in "0 1 10 100 1000 10000 50000"] {
    set title sprintf("D = %s us", d)
    plot data skip 1 using (pick(real(d), "process")):3 with lines lw 2 title "pinpulse-sim run", \
         data skip 1 using (pick(real(d), "project")):3 with lines lw 2 title "project wait", \
         data skip 1 using (pick(real(d), "reference")):3 with lines lw 2 dt 2 title "busy-wait / nanosleep"
}
unset multiplot
