// The settings readers of the call presentation: each reader gives its own
// default, also without a settings manager (null).
#pragma once

#include "client/baselib/settings.h"

#include <QColor>
#include <QStringList>

namespace status_settings {

inline QString text(const QnvSettingsManager* settings, const char* group, const char* key,
                    const QString& def = QString()) {
    return settings ? settings->readString(group, key, def) : def;
}
inline int number(const QnvSettingsManager* settings, const char* group, const char* key, int def) {
    return settings ? settings->readInt(group, key, def) : def;
}
inline QStringList list(const QnvSettingsManager* settings, const char* group, const char* key) {
    return settings ? settings->readList(group, key) : QStringList();
}
// A colour name; an empty stored text gives the default too.
inline QColor colour(const QnvSettingsManager* settings, const char* group, const char* key, const QString& def) {
    const QString s = text(settings, group, key, def);
    return QColor(s.isEmpty() ? def : s);
}

}  // namespace status_settings
