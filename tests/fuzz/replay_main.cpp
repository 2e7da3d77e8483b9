// Runs the fuzz target once per file named, so the seed corpus is replayed
// by ctest in builds without libFuzzer.
#include <stdint.h>
#include <stdio.h>

#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size);

int main(int argc, char *argv[])
{
    for (int i = 1; i < argc; ++i) {
        FILE *f = fopen(argv[i], "rb");
        if (f == nullptr) {
            perror(argv[i]);
            return 1;
        }
        std::vector<uint8_t> data;
        int c;
        while ((c = fgetc(f)) != EOF)
            data.push_back(static_cast<uint8_t>(c));
        fclose(f);
        LLVMFuzzerTestOneInput(data.data(), data.size());
    }
    printf("replayed %d inputs\n", argc - 1);
    return 0;
}
