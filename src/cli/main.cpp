// magnora-cli: resizes photographs from the command line with the same document and
// resize job as the wizard.
#include <cstdio>
#include <cstring>

namespace {

const char kUsage[] =
    "Usage: magnora-cli [options] INPUT... [-o OUTPUT | --output-dir DIR]\n"
    "  --width V[UNIT]  --height V[UNIT]     UNIT: px (default), %, mm, cm, in, pica, pt\n"
    "  --resolution V[UNIT]                  UNIT: dpi (default), dpcm, %\n"
    "  --method tessel|tesselxl              default tessel\n"
    "  --preset NAME                         default: the method's first listed preset\n"
    "  --set KEY=VALUE   (repeatable)        a method setting by its key (st, se, de, in, ra,\n"
    "                                        nousm, aa, sh, eb, db); KEY=off switches it off\n"
    "  --reduce-noise                        Tessel XL with \"Reduce noise/artifacts\"\n"
    "  --crop X,Y,W,H  --rotate 90|180|270  --flip h|v\n"
    "  --format EXT      --force (replace an existing output)      --quiet\n"
    "  --list-presets    --version    --help\n";

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2 || std::strcmp(argv[1], "--help") == 0) {
        std::fputs(kUsage, argc < 2 ? stderr : stdout);
        return argc < 2 ? 2 : 0;
    }
    std::fputs("magnora-cli: resizing is not available in this build yet\n", stderr);
    return 1;
}
