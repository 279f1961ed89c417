// The pictures and palettes of the demo movie: two scenes of 640 x 480
// palette indices, drawn as pure functions of the scene and frame number.
#ifndef JEX_DEMO_SCENE_H
#define JEX_DEMO_SCENE_H

#include <cstdint>
#include <vector>

#include "block_encoder.h"

namespace jex::demo {

constexpr uint32_t kWidth = 640;
constexpr uint32_t kHeight = 480;
constexpr int kScenes = 2;

using Picture = std::vector<uint8_t>;  // kWidth * kHeight palette indices

// Entries 1 to 254 of the scene's palette, 6-bit red, green, blue each.
std::vector<uint8_t> ScenePalette(int scene);

// Frame `frame` (0 for the first) of the scene.
Picture DrawScene(int scene, int frame);

// Motions of the scene's moving bands, for the encoder's far search.
std::vector<encoder::Motion> SceneMotions(int scene);

}  // namespace jex::demo

#endif  // JEX_DEMO_SCENE_H
