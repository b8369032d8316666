// Windows only: Kevra.aex carries its own copy of the C++ runtime, since a
// host ships none. When the module is loaded, that runtime sets aside about
// 72 KB of the C heap as a reserve for exceptions thrown while memory runs
// out, and it never gives the reserve back by itself: a host that unloads
// and loads the module again would lose that much of its heap every time.
// The runtime's own release function returns the reserve when the module is
// unloaded. It is the one thing that runs at unload; nothing runs at load.
#include <cstddef>  // defines __GLIBCXX__ for the GNU C++ runtime

#if defined(_WIN32) && defined(__GLIBCXX__)
namespace __gnu_cxx {
// The GNU C++ runtime's documented hook for handing back what it keeps for
// the life of the process; no header declares it.
void __freeres();
}  // namespace __gnu_cxx

__attribute__((destructor)) static void ReleaseRuntimeReserve() { __gnu_cxx::__freeres(); }
#endif
