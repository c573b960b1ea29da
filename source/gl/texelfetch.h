#pragma once
// Exact texel values of one voxel of a texture, read back to the host by rendering that texel
// into a one-pixel float target. The slice view's cursor read-out uses it for images that exist
// only on the GPU.

#include <string>
#include <vector>

namespace Quendrix {

class GlImage;

/// The four channels of texel (x, y, z) of level 0 of texture (channels the texture lacks as the
/// texture returns them). Needs a current GL context; throws std::runtime_error when the
/// "TexelFetch" program cannot be built or the target framebuffer is incomplete. Viewport,
/// matrices and client arrays come back as they were; framebuffer 0 is left bound. A null
/// texture gives four zeros.
std::vector<float> texelFetchValues(GlImage* texture, int x, int y, int z);

/// Preamble of the read-back program for a texture of that many slices.
std::string texelFetchPreamble(int slices);

} // namespace Quendrix
