// Nothing of its own: the target exists to compile its precompiled header (see cmake/qz.cmake).
