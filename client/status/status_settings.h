// The settings readers of the call presentation: each reader gives its own
// default, also while no settings manager is set.
#pragma once

#include "client/baselib/settings.h"
#include "client/link/global_objects.h"

#include <QColor>
#include <QStringList>

namespace status_settings {

inline QString text(const char* group, const char* key, const QString& def = QString()) {
    return GlobalObjects::settings ? GlobalObjects::settings->readString(group, key, def) : def;
}
inline int number(const char* group, const char* key, int def) {
    return GlobalObjects::settings ? GlobalObjects::settings->readInt(group, key, def) : def;
}
inline QStringList list(const char* group, const char* key) {
    return GlobalObjects::settings ? GlobalObjects::settings->readList(group, key) : QStringList();
}
// A colour name; an empty stored text gives the default too.
inline QColor colour(const char* group, const char* key, const QString& def) {
    const QString s = text(group, key, def);
    return QColor(s.isEmpty() ? def : s);
}

}  // namespace status_settings
