// The client's one record of a person or firm: names, numbers and other
// addresses (communications) and postal addresses, with the number matching,
// the staple-dial order and the SOAP form shared with the server.
#pragma once

#include "client/baselib/scaled_pixmap.h"

#include <QList>
#include <QPixmap>
#include <QString>

#include <functional>

#include <xmlrpc-epi/xmlrpc.h>

class ContactObject {
public:
    struct Communication {
        Communication() = default;
        Communication(const QString& number, const QString& realnumber, const QString& type_desc, const QString& type,
                      const QString& kind_desc, const QString& kind, const QString& description, int powerdial,
                      int rings);
        QString number;      // as entered or dialled
        QString realnumber;  // the canonical form, or ""
        QString type_desc, kind_desc;
        QString type;  // "fon", "mobile", "fax", "email", "web", "info"
        QString kind;  // "business" or "private"
        QString description;
        int rings = 0;
        int powerdial = 0;  // position in the staple-dial sequence; 0: not a member
        int standard = 1;   // the standard entry of its type and kind (1) or not (0)

        bool isPhoneNumber() const;
        bool isTelephone() const;
        bool canActivate() const;
        QPixmap icon(int size) const;
        QPixmap iconWithPowerDial(int size) const;
        QString displayText() const;
    };
    struct Address {
        QString street, zip, city, country, province, description, kind_desc, kind;
        QString text() const;
    };

    // The number forms the contact needs of the client (canonical and
    // international form, the name of an extension); start-up sets them to
    // the client's country settings. Unset, a number stands as it is.
    struct NumberForms {
        std::function<QString(const QString&)> canonical;
        std::function<QString(const QString&)> international;
        std::function<QString(const QString&)> extensionName;
    };
    static void setNumberForms(NumberForms forms);
    static QString canonicalNumber(const QString& number);
    static QString internationalNumber(const QString& number);

    ContactObject(int notStored = 1, const QString& source = QString());
    ContactObject(const ContactObject& other);
    ContactObject& operator=(const ContactObject& other);
    virtual ~ContactObject();

    QString name, firstname, middlename, company, title, position, birthday;
    QString id = "-1";
    QString source;
    int internal = 0;
    QnvScaledPixmap image;
    int notStored = 1;
    QList<Communication> communications;
    QList<Address> addresses;

    void addCommunication(const QString& number, bool canonical, const QString& type, const QString& kind,
                          const QString& description, int powerdial, int rings);
    Communication& getComm(int index);
    const Communication& getComm(int index) const;
    Address& getAddress(int index);
    const Address& getAddress(int index) const;
    QString firstNumber() const;
    int indexOfNumber(const QString& number) const;
    const Communication* commByNumber(const QString& number) const;
    QString storedNumber(const QString& number) const;
    bool hasPowerDial() const;
    void sortByPowerDial();
    bool isStoredOnServer() const;
    bool isOtherSourceContact() const;
    QString addressLabel(int index) const;

    // Writes the contact's members into a SOAP struct value / reads them.
    void toSoap(XMLRPC_VALUE value) const;
    void fromSoap(XMLRPC_VALUE value);

    // A contact made for a number alone (not stored anywhere).
    static ContactObject forNumber(const QString& number, bool internal = false);
};

using ContactObjectArray = QList<ContactObject>;

void contactArrayFromSoap(XMLRPC_VALUE value, ContactObjectArray& contacts);
void contactArrayToSoap(XMLRPC_VALUE value, const ContactObjectArray& contacts);
