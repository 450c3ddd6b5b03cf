// The precompiled-header carriers of cmake/PrecompiledHeaders.cmake compile this empty source: a
// target needs one, and the headers it precompiles are all it is for.
