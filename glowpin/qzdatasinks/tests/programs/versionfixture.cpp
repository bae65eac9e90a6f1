// A library that only carries version information (set in CMakeLists.txt), for the version collector's tests.
int QZVersionFixture() { return 0; }
