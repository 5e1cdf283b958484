#pragma once

#include "sim/Texture.h"

#include <cstdint>
#include <memory>

// The procedural textures of the sample scenes, each drawn from the seed.
namespace qpsim {

std::unique_ptr<Texture> makeBrickWall(std::uint32_t seed);   // bricks, windows, a door, graffiti
std::unique_ptr<Texture> makeTileWall(std::uint32_t seed);    // glazed tiles with signs
std::unique_ptr<Texture> makePosterWall(std::uint32_t seed);  // plaster with posters and a door
std::unique_ptr<Texture> makePlankWall(std::uint32_t seed);   // vertical boards with stencilled numbers
std::unique_ptr<Texture> makePaving(std::uint32_t seed);      // the courtyard floor
std::unique_ptr<Texture> makeMosaic(std::uint32_t seed);      // compass mosaic underfoot (2.56 m square)
std::unique_ptr<Texture> makeClouds(std::uint32_t seed);      // cloud density in the red channel
std::unique_ptr<Texture> makeWood(std::uint32_t seed);        // beams and crates
std::unique_ptr<Texture> makeStone(std::uint32_t seed);       // pillar and bench, with carved marks
std::unique_ptr<Texture> makeBall(std::uint32_t seed);        // beach ball, one period around
std::unique_ptr<Texture> makeChecker(std::uint32_t seed);     // numbered checker for the large sphere
std::unique_ptr<Texture> makeStripes(std::uint32_t seed);     // barber stripes for the near pole
std::unique_ptr<Texture> makeFloorBoards(std::uint32_t seed); // the room's floor: staggered boards
std::unique_ptr<Texture> makeCeilingPanels(std::uint32_t seed); // the room's ceiling: panels, dark joints, vents

} // namespace qpsim
