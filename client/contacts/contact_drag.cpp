/*
 * Offers a contact to drop targets in two forms and reads a contact back from a drop. The vCard
 * file is produced only when a target asks for the URI list, and each file written gets an object
 * of its own that removes it later. The own format is a versioned binary stream whose writer and
 * reader must agree field by field. Decoding prefers that format and otherwise tries plain text
 * and then a dropped vCard file, whose first contact replaces what the text gave.
 */
#include "client/contacts/contact_drag.h"

#include "client/contacts/vcard.h"

#include <QBuffer>
#include <QDataStream>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTimer>
#include <QUrl>

#include <memory>

namespace {

constexpr quint32 kMagic = 0x4e564354;  // "NVCT"
constexpr quint16 kVersion = 1;
// More entries than any contact has: bytes claiming more are refused.
constexpr quint32 kMaxEntries = 10000;

int& deleteDelay() {
    static int ms = ContactDrag::kDeleteDelayMs;
    return ms;
}

// Held for the whole process; QTemporaryDir removes the folder with its contents when it is
// destroyed, which covers files whose delay has not run out at exit.
std::unique_ptr<QTemporaryDir>& dragDir() {
    static std::unique_ptr<QTemporaryDir> dir;
    return dir;
}

}  // namespace

void ContactDrag::setDeleteDelay(int ms) { deleteDelay() = ms; }

ContactDrag::ContactDrag(const ContactObject& contact, int index) : contact_(contact), index_(index) {}

QString ContactDrag::format(int i) {
    if (i == 0) return kFormat;
    if (i == 1) return "text/uri-list";
    return QString();
}

QStringList ContactDrag::formats() const { return {format(0), format(1)}; }

bool ContactDrag::hasFormat(const QString& mimeType) const { return formats().contains(mimeType); }

QString ContactDrag::folder() {
    std::unique_ptr<QTemporaryDir>& dir = dragDir();
    // The last file's removal takes the folder along: the next drag makes a new one.
    if (!dir || !QDir(dir->path()).exists()) {
        // Without a usable runtime folder the system's temporary folder serves as the base.
        const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
        const QString base = runtime.isEmpty() || !QDir(runtime).exists() ? QDir::tempPath() : runtime;
        dir = std::make_unique<QTemporaryDir>(base + "/norvia_vcard-XXXXXX");
        if (!dir->isValid()) return QString();
    }
    return dir->path();
}

// Percent-encoding keeps a "/" in a name from being taken as a folder: "A/B" with the first name
// "Jo" gives "Norvia A%2FB Jo.vcf".
QString ContactDrag::fileName(const ContactObject& contact) {
    const QString name = QString::fromLatin1(QUrl::toPercentEncoding(contact.name));
    const QString first = QString::fromLatin1(QUrl::toPercentEncoding(contact.firstname));
    // The blank only between two names: a contact without a first name is "Norvia <name>.vcf".
    return "Norvia " + name + (name.isEmpty() || first.isEmpty() ? "" : " ") + first + ".vcf";
}

QString ContactDrag::writeFile() const {
    const QString dir = folder();
    if (dir.isEmpty()) return QString();
    const QString path = dir + '/' + fileName(contact_);
    // Set up before the file is opened, so a partly written file is removed too. The object is not
    // kept here because it deletes itself after its work.
    new DelayedDelete(path);
    QFile file(path);
    // A file that cannot be written stays empty or partial; the drag goes on.
    if (file.open(QIODevice::WriteOnly | QIODevice::Truncate)) file.write(vCardBytes({contact_}));
    return path;
}

QVariant ContactDrag::retrieveData(const QString& mimeType, QMetaType type) const {
    if (mimeType == kFormat) return serialise(contact_, index_);
    if (mimeType == "text/uri-list") {
        // Every request writes the file again and starts its own removal.
        const QString path = writeFile();
        if (path.isEmpty()) return QVariant();
        // Callers asking for bytes or a string get the URI list as text, one line ended by CRLF;
        // others, such as QMimeData::urls(), get a list of URLs.
        if (type.id() == QMetaType::QByteArray || type.id() == QMetaType::QString)
            return QUrl::fromLocalFile(path).toEncoded() + "\r\n";
        return QVariant(QList<QVariant>{QUrl::fromLocalFile(path)});
    }
    return QMimeData::retrieveData(mimeType, type);
}

// The order and the widths of the fields are the format: a change here needs the same change in
// deserialise() and a new kVersion, or another process would misread the bytes.
QByteArray ContactDrag::serialise(const ContactObject& c, int index) {
    QByteArray bytes;
    QDataStream out(&bytes, QIODevice::WriteOnly);
    // A fixed stream version lets processes running with different Qt 6 releases understand each
    // other.
    out.setVersion(QDataStream::Qt_6_0);
    out << kMagic << kVersion << qint32(index);
    out << c.name << c.firstname << c.middlename << c.company << c.title << c.position << c.birthday << c.id << c.source
        << qint32(c.internal) << qint32(c.notStored);
    // Each list is preceded by its length, which the reader needs to know where the next part
    // begins.
    out << quint32(c.communications.size());
    for (const ContactObject::Communication& m : c.communications)
        out << m.number << m.realnumber << m.type_desc << m.kind_desc << m.type << m.kind << m.description
            << qint32(m.rings) << qint32(m.powerdial);
    out << quint32(c.addresses.size());
    for (const ContactObject::Address& a : c.addresses)
        out << a.street << a.zip << a.city << a.country << a.province << a.description << a.kind_desc << a.kind;
    // Stays empty for a contact without a picture, but is written all the same, so that the stream
    // always ends with this field.
    QByteArray picture;
    if (!c.image.pixmap().isNull()) {
        QBuffer buffer(&picture);
        buffer.open(QIODevice::WriteOnly);
        c.image.pixmap().save(&buffer, "PNG");
    }
    out << picture;
    return bytes;
}

// Reads into a local contact and hands it over only at the very end, so on a false return the
// caller's contact and index are unchanged.
bool ContactDrag::deserialise(const QByteArray& bytes, ContactObject& contact, int& index) {
    QDataStream in(bytes);
    in.setVersion(QDataStream::Qt_6_0);
    quint32 magic = 0;
    quint16 version = 0;
    // Fixed-width variables matching the qint32 casts of the writer; the contact's own members are
    // filled from them afterwards.
    qint32 idx = -1, internal = 0, notStored = 0;
    in >> magic >> version >> idx;
    if (in.status() != QDataStream::Ok || magic != kMagic || version != kVersion) return false;
    ContactObject c(0, QString());
    in >> c.name >> c.firstname >> c.middlename >> c.company >> c.title >> c.position >> c.birthday >> c.id >>
        c.source >> internal >> notStored;
    c.internal = internal;
    c.notStored = notStored;
    quint32 count = 0;
    in >> count;
    // 10000 entries still pass, 10001 do not; the check comes before the loop so that a bogus
    // count cannot drive it.
    if (in.status() != QDataStream::Ok || count > kMaxEntries) return false;
    // The loop also ends once the stream runs dry. An entry read only in part may then have been
    // appended, but the status check after the next read rejects the whole contact.
    for (quint32 i = 0; i < count && in.status() == QDataStream::Ok; ++i) {
        ContactObject::Communication m;
        qint32 rings = 0, powerdial = 0;
        in >> m.number >> m.realnumber >> m.type_desc >> m.kind_desc >> m.type >> m.kind >> m.description >> rings >>
            powerdial;
        m.rings = rings;
        m.powerdial = powerdial;
        c.communications << m;
    }
    in >> count;
    if (in.status() != QDataStream::Ok || count > kMaxEntries) return false;
    for (quint32 i = 0; i < count && in.status() == QDataStream::Ok; ++i) {
        ContactObject::Address a;
        in >> a.street >> a.zip >> a.city >> a.country >> a.province >> a.description >> a.kind_desc >> a.kind;
        c.addresses << a;
    }
    QByteArray picture;
    in >> picture;
    if (in.status() != QDataStream::Ok) return false;
    if (!picture.isEmpty()) {
        QPixmap p;
        // A picture that cannot be decoded does not fail the contact; it just arrives without one.
        if (p.loadFromData(picture, "PNG")) c.image.setPixmap(p);
    }
    contact = c;
    index = idx;
    return true;
}

namespace {
// The first local "*.vcf" file of a drop.
QString vcfFile(const QMimeData* source) {
    // QDir::match ignores case, so "Card.VCF" counts as well; URLs that are not local files are
    // passed over.
    if (!source->hasUrls()) return QString();
    for (const QUrl& url : source->urls())
        if (url.isLocalFile() && QDir::match("*.vcf", QFileInfo(url.toLocalFile()).fileName()))
            return url.toLocalFile();
    return QString();
}
}  // namespace

void ContactDrag::decode(const QMimeData* source, ContactObject& contact, int& index) {
    index = -1;
    if (!source) return;
    if (source->hasFormat(kFormat)) {
        // A drag of this process carries the contact itself; one of another
        // process its serialised form. Unreadable bytes leave the contact as it was.
        if (const auto* own = qobject_cast<const ContactDrag*>(source)) {
            contact = own->contact_;
            index = own->index_;
        } else {
            deserialise(source->data(kFormat), contact, index);
        }
        return;
    }
    // Only real plain text: Qt reports a list of files as text too.
    if (source->hasFormat("text/plain")) {
        const QString text = source->text().trimmed();
        // The whole trimmed text becomes the number, without a check that it looks like one.
        contact.addCommunication(text, true, "fon", "business", "", 0, 0);
        index = 0;
        if (text.contains('#')) contact.internal = 1;
    }
    const QString vcf = vcfFile(source);
    if (vcf.isEmpty()) return;
    QFile file(vcf);
    if (!file.open(QIODevice::ReadOnly)) return;
    // Of a file with several cards only the first is used; one that yields no card leaves contact
    // and index as they are at this point.
    ContactObjectArray read;
    ContactObjectVCardParse::parseBytes(file.readAll(), read);
    if (read.isEmpty()) return;
    contact = read.first();
    if (!contact.communications.isEmpty()) index = 0;
}

// Looks only at the formats and file names, cheap enough for use during a drag. True therefore
// does not promise a readable contact: a damaged vCard file passes here and changes nothing in
// decode().
bool ContactDrag::canDecode(const QMimeData* source) {
    return source && (source->hasFormat(kFormat) || source->hasFormat("text/plain") || !vcfFile(source).isEmpty());
}

// The delay is read now, so a later setDeleteDelay() affects only files written after it. The
// timer needs a running event loop.
DelayedDelete::DelayedDelete(const QString& fileName) : file_(new QFile(fileName)) {
    QTimer::singleShot(deleteDelay(), this, &DelayedDelete::doDelete);
}

DelayedDelete::~DelayedDelete() { delete file_; }

// rmdir() refuses a folder that still holds files, so the removal of the last one clears it away.
// deleteLater() puts off the object's end until this slot has returned.
void DelayedDelete::doDelete() {
    const QString dir = QFileInfo(*file_).absolutePath();
    file_->remove();
    QDir().rmdir(dir);  // only when no other drag file waits in it
    deleteLater();
}
