#pragma once
// OpenCV's parallel loops run in the thread that calls them. The program runs the networks
// side by side on threads of its own instead (a network pass gains little from OpenCV's
// parallel loops: most of its layers are too small to share out), and OpenCV keeps no
// threads of its own that would spin while idle or fight the filter's workers for the
// processors.

namespace ks::cvmodel {

// Installs that in OpenCV; once per process, before the first network is read (later calls do
// nothing). OpenCV is told a thread count of at least 2 all the same: the networks' results
// depend on whether OpenCV thinks it runs on one thread or on several (not on how many), and
// stay those of a machine with several processors.
void RunOpenCvInCallingThreads();

}  // namespace ks::cvmodel
