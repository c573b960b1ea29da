// Marching cubes runs on the host (reconstruction/marchingcubes.h); this program is registered so
// that a device implementation can be dropped in, and is not built by the engine.
__kernel void marchingCubes(__global const ushort* distances, __global uint* cubeCount)
{
}
