// The client's language, the localised file of a language, the translator that
// reads the system's language files, and the embedded pictures by name.
#pragma once

#include <QHash>
#include <QIcon>
#include <QPixmap>
#include <QString>
#include <QTranslator>

#include <map>
#include <memory>

// The user's language: the entry "lng" of the settings of "Olvek"/"nvdesk";
// when missing the system locale's (qnvLanguageOfLocale), "en" when empty.
QString qnvLanguage();
// The client's language for a locale name such as "de_DE" or "C": "de" for
// German locales, "en" for every other.
QString qnvLanguageOfLocale(const QString& localeName);
// Loads Qt's own texts (buttons, file dialogs, dates) for the user's language
// into the translator: the system's Qt translations, else "qt_<language>.qm"
// beside the program. False when neither is there.
bool qnvLoadQtTranslations(QTranslator& translator, const QString& programDir);
// "<base>_<language>.<extension>" for the user's language, else for the fallback
// language, whichever exists first; else the name for "en".
QString qnvLocalizedFile(const QString& base, const QString& extension, const QString& fallback);

class QnvTranslator : public QTranslator {
    Q_OBJECT
public:
    // Longest key and text the client accepts, exclusive.
    static constexpr int kKeyLimit = 64;
    static constexpr int kTextLimit = 1024;

    explicit QnvTranslator(QObject* parent = nullptr);

    // Reads a language file (big-endian 16-bit count, then key length, key, text
    // length, text; Latin-9). The further arguments are ignored. False when the
    // file cannot be opened.
    bool load(const QString& fileName, const QString& directory = QString(),
              const QString& searchDelimiters = QString(), const QString& suffix = QString());

    // The text under "<context>:<source>", else under the source alone, else "".
    QString findMessage(const char* context, const char* sourceText, const char* comment = nullptr) const;

    QString translate(const char* context, const char* sourceText, const char* disambiguation = nullptr,
                      int n = -1) const override;
    bool isEmpty() const override { return messages_.isEmpty(); }
    int count() const { return static_cast<int>(messages_.size()); }

private:
    QHash<QString, QString> messages_;
};

// The folder of the client's language files "nvdesk_<language>.lng": the
// program's folder unless set (the tests set the build's).
QString qnvLanguageFolder();
void qnvSetLanguageFolder(const QString& folder);
// The texts of every language the client ships, by language ("de", "en"):
// each language file of that folder, read once while the folder stays.
const std::map<QString, std::unique_ptr<QnvTranslator>>& qnvShippedLanguages();

// The embedded picture "<size>_<name>.png" and the one of that exact name, from
// the resources under ":/img/"; a null pixmap when missing. On a scaled screen
// the picture's twice as large "<name>@2x.png" is taken where it exists.
QPixmap qnvIcon(const QString& name, int size);
QPixmap qnvImage(const QString& name);
// The icon of an action showing the picture "<size>_<name>.png": the desktop
// theme's icon of the action's freedesktop name (img/theme-names.txt) when
// the theme has one, else the embedded picture at both scales.
QIcon qnvActionIcon(const QString& name, int size);
// The embedded pictures of those file names as one icon, each at both scales.
QIcon qnvIconSet(const QStringList& files);
// Our own Norvia mark at every size the client holds it (16 to 64 pixels and
// twice that), for the window, the tray's menu and the task bar.
QIcon qnvAppIcon();
