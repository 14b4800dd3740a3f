// The empty program nv_gtest_pch (cmake/nv.cmake), which builds the
// precompiled header the GoogleTest programs share.
int main() { return 0; }
