#pragma once

namespace qv::common {

// Photos pass through the station as buffers of tens of megabytes (decoded pixels, JPEGs, blobs),
// made and freed on whichever worker thread handles them. With the C library's defaults each freed
// buffer raises the size above which memory is mapped apart, so later ones land in the threads'
// heaps and stay resident there after the photo is gone: a flood of photos left the process
// hundreds of megabytes larger. Called once at start, before any worker runs: buffers of 4 MiB and
// more are always mapped apart and go back to the system when freed.
void mapLargeBuffersApart();

// Hands memory freed in the threads' heaps back to the system. Called after each photo prepared.
void returnFreedMemory();

}  // namespace qv::common
