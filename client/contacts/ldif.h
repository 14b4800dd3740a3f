// Readers of LDIF and vCard text: the tokenizer cuts the text into name/value
// tokens (fed in pieces: its state carries over between calls), QnvLDIF groups
// them into entries (one per "dn" line after the version line), QnvVCard into
// cards (BEGIN ... END; a repeated property gets ";ENTRY=n" keys; a
// quoted-printable value's soft line breaks join its lines).
#pragma once

#include <QMap>
#include <QObject>
#include <QString>
#include <QTextStream>

using QnvLDIFRecord = QMap<QString, QString>;

class QnvLDIFTokenizer : public QObject {
    Q_OBJECT
public:
    explicit QnvLDIFTokenizer(bool utf8, QObject* parent = nullptr) : QObject(parent), utf8_(utf8) {}

public slots:
    void append(QTextStream& stream);
    void append(const QString& text);
    void done();

signals:
    void token(const QString& name, const QString& value);

private:
    void feed(QChar ch);
    void emitToken();
    // A vCard value written quoted-printable whose line ends with "=" (a
    // soft line break): the value goes on in the next line.
    bool softBreak() const;
    // Whether the text before a ":" is a property's name with parameters.
    static bool isPropertyName(QStringView text);

    bool utf8_;
    int mode_ = 0;
    bool base64_ = false;
    bool lineStart_ = true;
    bool comment_ = false;
    QString current_, name_;
    QString escape_;  // a backslash and the hexadecimal digits after it so far
    // Where the line after a soft line break begins in the value (-1: none).
    qsizetype softFrom_ = -1;
};

class QnvLDIF : public QObject {
    Q_OBJECT
public:
    explicit QnvLDIF(QObject* parent = nullptr);
    const QString& version() const { return version_; }

public slots:
    void append(QTextStream& stream) { tokenizer_.append(stream); }
    void append(const QString& text) { tokenizer_.append(text); }
    void done();
    void token(const QString& name, const QString& value);

signals:
    void record(QnvLDIFRecord& record);

private:
    QnvLDIFTokenizer tokenizer_;
    bool versionSeen_ = false;
    QString version_;
    QnvLDIFRecord record_;
};

class QnvVCard : public QObject {
    Q_OBJECT
public:
    explicit QnvVCard(QObject* parent = nullptr);
    const QString& version() const { return version_; }

public slots:
    void append(QTextStream& stream) { tokenizer_.append(stream); }
    void append(const QString& text) { tokenizer_.append(text); }
    void done();
    void token(const QString& name, const QString& value);

signals:
    void record(QnvLDIFRecord& record);

private:
    QnvLDIFTokenizer tokenizer_;
    bool inCard_ = false;
    QString version_;
    QnvLDIFRecord record_;
};
