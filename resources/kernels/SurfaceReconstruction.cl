// Placeholder until the reconstruction engine supplies the real kernels.
__kernel void placeholder(__global int* data)
{
}
