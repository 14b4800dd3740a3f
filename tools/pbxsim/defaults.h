// The simulated PBX's identity when no pool file gives one. Kept in one place
// so that the model tables of the server can take over these values.
#pragma once

namespace pbxsim::defaults {

// Model code the PBX reports in its version reply and a demo pool carries.
inline constexpr const char* kModelCode = "NV-4000";
// Pool format version of the PBX's firmware.
inline constexpr int kPoolVersion = 52;
inline constexpr int kSubRevision = 1;
// Protocol version of the version reply; the server expects 21.
inline constexpr int kProtocolVersion = 21;
// Slot module codes reported by the module list request.
inline constexpr int kModuleCodes[] = {0x0011, 0x0021, 0x003F, 0x003F};

}  // namespace pbxsim::defaults
