// The source the standard headers' precompiled header is made beside (cmake/Zq.cmake,
// zq_standard_headers): nothing of it is linked.
