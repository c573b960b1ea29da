// Sum reduction. TYPENAME is the element type of the input (set with -D TYPENAME=...).
//
// reduce: launched with g work-groups of L items (L a power of two); work-group k writes to output[k] a partial sum
// such that the g partial sums add up to input[0] + ... + input[n - 1], each converted to float. Every pass of a
// work-group covers 2 * L consecutive elements; the groups take turns over the input.
//
// reduceFinal: one work-group adds the first n floats of input into output[0].

#ifndef TYPENAME
#define TYPENAME float
#endif

// Adds the scratch values of a work-group into scratch[0]; the local size must be a power of two.
inline void reduceLocal(__local float* scratch)
{
    const uint lid = get_local_id(0);
    for (uint stride = get_local_size(0) / 2; stride > 0; stride >>= 1) {
        barrier(CLK_LOCAL_MEM_FENCE);
        if (lid < stride)
            scratch[lid] += scratch[lid + stride];
    }
    barrier(CLK_LOCAL_MEM_FENCE);
}

__kernel void reduce(__global const TYPENAME* input, __global float* output, int n, __local float* scratch)
{
    const uint lid = get_local_id(0);
    const uint localSize = get_local_size(0);
    const uint count = n > 0 ? (uint)n : 0u;
    const uint step = 2u * localSize * get_num_groups(0);

    float sum = 0.0f;
    for (uint i = get_group_id(0) * 2u * localSize + lid; i < count; i += step) {
        sum += convert_float(input[i]);
        if (i + localSize < count)
            sum += convert_float(input[i + localSize]);
    }
    scratch[lid] = sum;
    reduceLocal(scratch);
    if (lid == 0)
        output[get_group_id(0)] = scratch[0];
}

__kernel void reduceFinal(__global const float* input, __global float* output, int n, __local float* scratch)
{
    const uint lid = get_local_id(0);
    const uint count = n > 0 ? (uint)n : 0u;

    float sum = 0.0f;
    for (uint i = lid; i < count; i += get_local_size(0))
        sum += input[i];
    scratch[lid] = sum;
    reduceLocal(scratch);
    if (lid == 0 && get_group_id(0) == 0)
        output[0] = scratch[0];
}
