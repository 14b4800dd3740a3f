// Registration through a static initializer.
namespace {
const bool registered = [] { return true; }();
}
