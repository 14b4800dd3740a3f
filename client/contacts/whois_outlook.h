// The contact-store source: a name or number search in the local contact
// store through its asynchronous search with a DASL filter (a number as the
// 24 written forms per number kind), up to 30 items taken.
#pragma once

#include "client/baselib/prefs_page.h"

#include "client/contacts/contact_store.h"
#include "client/contacts/whois.h"

#include <QPointer>
#include <QWidget>

class QCheckBox;
class QLineEdit;

class WhoIsOutlook : public WhoIs {
    Q_OBJECT
public:
    static constexpr int kMaxItems = 30;
    using WhoIs::WhoIs;
    ~WhoIsOutlook() override;
    void query(const WhoIsSearchCondList& conditions) override;

    // The written forms a number search looks for (in the session's country
    // and the PBX's area as env gives them).
    static QStringList numberVariants(const QString& number, const WhoIsEnv& env);
    // The filter of a name or a number search.
    static QString filter(bool byNumber, const QString& value, const WhoIsEnv& env);
    // The shared backend, null while the source is switched off.
    static ContactStoreBackend* backend();
    static void setBackend(bool on);
    int tag() const { return tag_; }

public slots:
    void searchComplete(ContactStoreSearch* search);

private:
    QPointer<ContactStoreSearch> search_;
    int tag_ = -1;
};

class WhoIsOutlookFactory : public WhoIsFactory {
public:
    explicit WhoIsOutlookFactory(QnvSettingsManager* settings = nullptr, const WhoIsEnv* env = nullptr);
    ~WhoIsOutlookFactory() override;
    WhoIs* create() override { return new WhoIsOutlook(settings(), &env()); }
    QString displayName() const override { return "Outlook"; }
    QPixmap icon() const override;
    QList<Field> fields() const override;
    void setEnabled(bool on) override;
    bool isEnabled() const override;
    int capabilities() const override { return ByName | ByNumber; }
    QnvPrefsPage* createPrefPage(QWidget* parent) override;
    // Creates or drops the backend when the group "outlook" changed.
    void settingsChanged(const QStringList& groups);

private:
    QObject context_;
};

class WhoIsOutlookPref : public QnvPrefsPage {
    Q_OBJECT
public:
    explicit WhoIsOutlookPref(QnvSettingsManager* settings, QWidget* parent = nullptr);
    // The source's name, as its box in the lookup page shows it.
    QString title() const override { return "Outlook"; }

public slots:
    void apply() override;

private:
    QnvSettingsManager* settings_;
    QCheckBox* mail_;
    QLineEdit* folder_;
};
