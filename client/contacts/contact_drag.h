// A contact in a drag: inside nvdesk and between two nvdesk processes as
// "application/x-contact-object" (the serialised contact and its
// communication index), to other programs as "text/uri-list" naming a
// temporary vCard file "Norvia <name> <firstname>.vcf" in a private folder
// (0700) under $XDG_RUNTIME_DIR, removed 30 s after it was written. The
// decoder also takes plain-text numbers and dropped .vcf files.
#pragma once

#include "client/contacts/contact_object.h"

#include <QMimeData>
#include <QObject>
#include <QString>

class QFile;

class ContactDrag : public QMimeData {
    Q_OBJECT
public:
    static constexpr const char* kFormat = "application/x-contact-object";
    static constexpr int kDeleteDelayMs = 30000;

    ContactDrag(const ContactObject& contact, int index);

    const ContactObject& contact() const { return contact_; }
    int index() const { return index_; }

    // format(0) is the own format, format(1) "text/uri-list", others "".
    static QString format(int i);
    QStringList formats() const override;
    bool hasFormat(const QString& mimeType) const override;

    // Fills contact and index from a drop; index -1 when no communication is chosen.
    static void decode(const QMimeData* source, ContactObject& contact, int& index);
    static bool canDecode(const QMimeData* source);

    // The own format's bytes and their reader (false for bytes it cannot read).
    static QByteArray serialise(const ContactObject& contact, int index);
    static bool deserialise(const QByteArray& bytes, ContactObject& contact, int& index);

    // The folder of the drag files (made on first use) and a file's name for a contact.
    static QString folder();
    static QString fileName(const ContactObject& contact);
    // How long a drag file is kept; tests shorten it.
    static void setDeleteDelay(int ms);

protected:
    QVariant retrieveData(const QString& mimeType, QMetaType type) const override;

private:
    QString writeFile() const;

    ContactObject contact_;
    int index_;
};

// Removes one drag file after the delay, then the folder when it is empty.
class DelayedDelete : public QObject {
    Q_OBJECT
public:
    explicit DelayedDelete(const QString& fileName);
    ~DelayedDelete() override;

public slots:
    void doDelete();

private:
    QFile* file_;
};
