// The toolkit's own test application: a small page application built from
// the web toolkit only, served under "/uitest" with its login form under
// "/uilogin". nvsock declares it when the setting "ui:testapp" is "1"; the
// browser tests and the demo of scripts/run use it.
#pragma once

namespace nv {

// Declares the agents "wsx_uitest" and "wsx_uilogin"; 0, or -1.
int uitest_declare();

}  // namespace nv
