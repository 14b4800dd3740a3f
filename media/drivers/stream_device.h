// A link device over a byte stream (a terminal line or a TCP connection):
// PBX frames pass through unchanged in both directions. The serial and the
// network driver differ only in how they open the stream.
#pragma once

#include "platform/nvmedia_lib/nvmedia_lib.h"

#include <string>

// Opens the stream for a device name and the flow-control switch; -1 on failure.
using stream_open_fn = int (*)(const std::string& name, int flow_control);

cdev* stream_device_new(void* owner, const char* name, int value1, int value2, stream_open_fn open_stream,
                        const char* log_prefix);
