# Pulse width error distributions from pulse_bench: one panel per load and
# delay, the share of pulses more than 25 us late in each legend.
#   gnuplot -e "data='pulse-errors.tsv'; out='pulse-errors.svg'" pulse-errors.gp
set datafile separator "\t"
loads = "idle loaded"
delays = "0 1 10 100 1000 10000 50000"
ways = "root unprivileged capability usual"
late_us = 25
is(l, d, w) = strcol(1) eq l && column(2) == d && strcol(3) eq w

# The share of late pulses of each load, delay and way, as late_<l>_<d>_<w>.
# Taken before the log scale is set, which would drop the zeros; every row is
# a valid point (late ones in x, this way's in y), so stats never fails on a
# way that was not run.
do for [l in loads] {
    do for [d in delays] {
        do for [w in ways] {
            stats data skip 1 using (is(l, real(d), w) && column(5) > late_us ? 1 : 0):(is(l, real(d), w) ? 1 : 0) nooutput
            eval sprintf("late_%s_%s_%s = \"%s\"", l, d, w, STATS_sum_y > 0 ? sprintf("%.1f %% late", 100 * STATS_sum_x / STATS_sum_y) : "not run")
        }
    }
}
late(l, d, w) = value(sprintf("late_%s_%s_%s", l, d, w))

set terminal svg size 2400,900 dynamic font "sans,11" background rgb "white"
set output out
set multiplot layout 2,7 title "pinpulse: pulse width error (width - delay), cumulative share of pulses; dotted: 25 us late"
set logscale x
set xrange [0.01:100000]
set format x "10^{%T}"
set yrange [0:1]
set grid
set key bottom right opaque
set xlabel "error (us, log)"
set arrow 1 from late_us, graph 0 to late_us, graph 1 nohead dt 3 lw 1.5
floor_us(e) = e < 0.01 ? 0.01 : e
pick(l, d, w) = is(l, d, w) ? floor_us(column(5)) : NaN
do for [l in loads] {
    do for [d in delays] {
        set title sprintf("%s, D = %s us", l eq "idle" ? "idle" : "full load", d)
        plot data skip 1 using (pick(l, real(d), "root")):4 with lines lw 2 title "root run, ".late(l, d, "root"), \
             data skip 1 using (pick(l, real(d), "unprivileged")):4 with lines lw 2 title "unprivileged run, ".late(l, d, "unprivileged"), \
             data skip 1 using (pick(l, real(d), "capability")):4 with lines lw 2 title "capability run, ".late(l, d, "capability"), \
             data skip 1 using (pick(l, real(d), "usual")):4 with lines lw 2 dt 2 title "usual wait, ".late(l, d, "usual")
    }
}
unset multiplot
