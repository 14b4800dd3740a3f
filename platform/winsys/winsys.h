// The facilities a Windows server relies on, for Linux: named stop events
// and locks, the console control handler, the service backend, the platform
// class and autostart entries, the event log, the crash filter and the
// network adapter rows.
#pragma once

#include "platform/winsys/adapters.h"
#include "platform/winsys/console_handler.h"
#include "platform/winsys/crash_filter.h"
#include "platform/winsys/event_log.h"
#include "platform/winsys/named_lock.h"
#include "platform/winsys/platform_class.h"
#include "platform/winsys/service.h"
#include "platform/winsys/stop_event.h"
