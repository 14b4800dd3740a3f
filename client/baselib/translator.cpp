/*
 * Finds the program's language and supplies its texts and pictures. The "lng" setting, or else the
 * system locale, gives a language code, from which the names of language files are built;
 * QnvTranslator reads such a file into a table that Qt's translate() then searches. The shipped
 * languages are read from one folder and kept until that folder changes. Pictures come from the
 * embedded resources under :/img/, and a missing one gives a null pixmap or is left out of the
 * icon.
 */
#include "client/baselib/translator.h"

#include "client/baselib/latin9.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QLibraryInfo>
#include <QLocale>
#include <QSettings>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <optional>

// Only the start of the name counts, so de_DE and de_AT both give "de", and names such as C or
// fr_FR give "en".
QString qnvLanguageOfLocale(const QString& localeName) {
    return localeName.startsWith("de") ? QString("de") : QString("en");
}

// Reads the setting anew on each call, so a change takes effect at the next one. The value is not
// compared with the existing files: "xx" is returned as it is, and callers have to cope with a
// language that has no file.
QString qnvLanguage() {
    QSettings settings(QSettings::UserScope, "Olvek", "nvdesk");
    const QVariant lng = settings.value("lng");
    if (!lng.isValid()) return qnvLanguageOfLocale(QLocale::system().name());
    const QString text = lng.toString();
    return text.isEmpty() ? QString("en") : text;
}

bool qnvLoadQtTranslations(QTranslator& translator, const QString& programDir) {
    // Qt's own texts of the language as the system installs them, else a
    // file "qt_<language>.qm" beside the program.
    const QString language = qnvLanguage();
    if (translator.load("qtbase_" + language, QLibraryInfo::path(QLibraryInfo::TranslationsPath))) return true;
    return translator.load(qnvLocalizedFile(programDir + "/qt", "qm", "en"));
}

QString qnvLocalizedFile(const QString& base, const QString& extension, const QString& fallback) {
    // The three-argument arg() fills all places in one pass, so a "%1" inside the base path is not
    // replaced again. "nvdesk", "de" and "lng" give nvdesk_de.lng.
    const QString pattern = "%1_%2.%3";
    for (const QString& language : {qnvLanguage(), fallback}) {
        const QString name = pattern.arg(base, language, extension);
        if (QFileInfo::exists(name)) return name;
    }
    // Neither file exists; the caller still gets a name, and opening it reports the failure.
    return pattern.arg(base, "en", extension);
}

QnvTranslator::QnvTranslator(QObject* parent) : QTranslator(parent) {}

// Returns false only when the file cannot be opened. An empty or cut file counts as loaded, with
// the entries that were complete. The old messages go first, so a failed load leaves the
// translator empty.
bool QnvTranslator::load(const QString& fileName, const QString&, const QString&, const QString&) {
    messages_.clear();
    QFile file(fileName);
    if (!file.open(QIODevice::ReadOnly)) {
        std::fprintf(stderr, "loc_load: %s\n", std::strerror(errno ? errno : ENOENT));
        return false;
    }
    const QByteArray data = file.readAll();
    qsizetype at = 0;
    // Reads two bytes, high byte first: 03 ff gives 1023. Without the casts to unsigned char a
    // byte from 0x80 up could turn negative and spoil the length.
    auto number = [&](int& out) {
        if (at + 2 > data.size()) return false;
        out = (static_cast<unsigned char>(data[at]) << 8) | static_cast<unsigned char>(data[at + 1]);
        at += 2;
        return true;
    };
    auto bytes = [&](int length, QByteArray& out) {
        if (at + length > data.size()) return false;
        out = data.mid(at, length);
        at += length;
        return true;
    };
    int count = 0;
    if (!number(count)) return true;
    // The count is an upper bound: 0 reads nothing even when data follows, and 9 before two
    // entries ends after those two.
    for (int i = 0; i < count; ++i) {
        int keyLength = 0, textLength = 0;
        QByteArray key, text;
        // A length past the end of the file ends the reading.
        if (!number(keyLength) || !bytes(keyLength, key) || !number(textLength) || !bytes(textLength, text)) break;
        // An entry over the limits is skipped; its lengths still lead to the next.
        if (keyLength >= kKeyLimit || textLength >= kTextLimit) continue;
        // insert() replaces an earlier text, so the last entry of a key stays. Keys are decoded as
        // Latin-1 just as in findMessage(), while texts are Latin-9.
        messages_.insert(QString::fromLatin1(key), fromLatin9(text));
    }
    return true;
}

// Tries "context:key" first, then the key alone. The null string at the end matters: Qt then goes
// on to other translators or shows the source text.
QString QnvTranslator::findMessage(const char* context, const char* sourceText, const char*) const {
    const QString source = QString::fromLatin1(sourceText ? sourceText : "");
    auto it = messages_.constFind(QString::fromLatin1(context ? context : "") + ':' + source);
    if (it != messages_.cend()) return *it;
    it = messages_.constFind(source);
    return it != messages_.cend() ? *it : QString();
}

QString QnvTranslator::translate(const char* context, const char* sourceText, const char* disambiguation, int) const {
    return findMessage(context, sourceText, disambiguation);
}

namespace {

// The static is created at the first call, so the order in which static objects of other files are
// set up does not matter.
QString& languageFolderSetting() {
    static QString folder;
    return folder;
}

}  // namespace

// An empty setting means the folder of the program, which needs an application object to exist.
QString qnvLanguageFolder() {
    return languageFolderSetting().isEmpty() ? QCoreApplication::applicationDirPath() : languageFolderSetting();
}

void qnvSetLanguageFolder(const QString& folder) { languageFolderSetting() = folder; }

const std::map<QString, std::unique_ptr<QnvTranslator>>& qnvShippedLanguages() {
    static std::optional<QString> readFrom;
    static std::map<QString, std::unique_ptr<QnvTranslator>> languages;
    const QString folder = qnvLanguageFolder();
    // An empty optional differs from any folder, so the first call always reads. When the folder
    // has changed, clear() destroys the translators handed out before; pointers to them must not
    // be kept across that.
    if (folder != readFrom) {
        readFrom = folder;
        languages.clear();
        const QDir dir(folder);
        for (const QString& name : dir.entryList({"nvdesk_*.lng"}, QDir::Files | QDir::Readable)) {
            auto texts = std::make_unique<QnvTranslator>();
            // mid(7) drops "nvdesk_" and chopped(4) drops ".lng", so nvdesk_de.lng is stored under
            // "de". A file that cannot be opened is left out.
            if (texts->load(dir.filePath(name))) languages.emplace(name.mid(7).chopped(4), std::move(texts));
        }
    }
    return languages;
}

QPixmap qnvIcon(const QString& name, int size) { return qnvImage(QString("%1_%2.png").arg(size).arg(name)); }

QPixmap qnvImage(const QString& name) {
    // Exact names only: the image reader would otherwise try the name with a
    // format's suffix added. The pixmap cache decodes each picture once; the
    // reader gives an "@2x" picture its device pixel ratio of 2.
    const QString path = ":/img/" + name;
    if (!QFile::exists(path)) return QPixmap();
    if (qGuiApp && qGuiApp->devicePixelRatio() > 1.0 && name.endsWith(".png")) {
        const QString twice = path.chopped(4) + "@2x.png";
        if (QFile::exists(twice)) return QPixmap(twice);
    }
    return QPixmap(path);
}

QIcon qnvActionIcon(const QString& name, int size) {
    // Read once, at the first call. Each line is a picture's file name, a space and a theme icon
    // name; empty lines and lines that begin with a space are passed over.
    static const QHash<QString, QString> themeNames = [] {
        QHash<QString, QString> names;
        QFile file(":/img/theme-names.txt");
        if (file.open(QIODevice::ReadOnly))
            for (const QByteArray& line : file.readAll().split('\n'))
                if (const int space = line.indexOf(' '); space > 0)
                    names.insert(QString::fromLatin1(line.left(space)), QString::fromLatin1(line.mid(space + 1)));
        return names;
    }();
    const QString file = QString("%1_%2.png").arg(size).arg(name);
    const QIcon bundled = qnvIconSet({file});
    const QString theme = themeNames.value(file);
    // The bundled icon is also the fallback when the desktop's theme lacks the named one.
    return theme.isEmpty() ? bundled : QIcon::fromTheme(theme, bundled);
}

// Collects the files and their "@2x" partners into one icon, from which Qt picks by size.
// chopped(4) relies on a three-letter suffix such as ".png". If no file exists, the icon is null.
QIcon qnvIconSet(const QStringList& files) {
    QIcon icon;
    for (const QString& file : files)
        for (const QString& path : {":/img/" + file, ":/img/" + file.chopped(4) + "@2x.png"})
            if (QFile::exists(path)) icon.addFile(path);
    return icon;
}

QIcon qnvAppIcon() { return qnvIconSet({"app_menu_tray_16.png", "app_icon_24.png", "app_client.png", "norvia.png"}); }
