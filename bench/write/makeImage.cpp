// Writes a Gen3 firmware image of a given size for the write benchmark, made
// by the emulator's image builder (the fixture side, not the program's).
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "sim/model/imageBuilder.h"

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s OUTPUT SIZE\n", argv[0]);
        return 2;
    }
    sim::image::FirmwareRecipe recipe;
    recipe.version = {7, 0, 0, 1};
    recipe.size = static_cast<uint32_t>(std::strtoul(argv[2], nullptr, 0));
    const std::vector<uint8_t> image = sim::image::buildFirmware(recipe);
    FILE* out = std::fopen(argv[1], "wb");
    if (out == nullptr) return 1;
    const bool ok = std::fwrite(image.data(), 1, image.size(), out) == image.size();
    return std::fclose(out) == 0 && ok ? 0 : 1;
}
