// The contact import/export window: the choice of the definition (the ".map"
// files of the program's and the user's folders), the separator and whether
// the first line names the columns, over the import and the export tab.
#pragma once

#include "client/contacts/whois_norvia.h"

#include <QWidget>

class ExportForm;
class ImportForm;
class QCheckBox;
class QComboBox;
class QTabWidget;

class ImportExport : public QWidget {
    Q_OBJECT
public:
    // A top-level window that calls the server's SOAP service at endpoint.
    explicit ImportExport(const WhoIsNorvia::Endpoint& endpoint, QWidget* parent = nullptr,
                          Qt::WindowFlags flags = Qt::Window);

    ImportForm* importForm() const { return import_; }
    ExportForm* exportForm() const { return export_; }
    QComboBox* definitions() const { return definitions_; }
    QComboBox* separators() const { return separators_; }
    QCheckBox* fieldNames() const { return fieldNames_; }
    QTabWidget* tabs() const { return tabs_; }

public slots:
    void mfSelected(const QString& text);
    void separatorChanged(const QString& text);
    void fieldNamesToggled(bool on);

private:
    void showDefinition();

    ImportForm* import_;
    ExportForm* export_;
    QComboBox* definitions_;
    QComboBox* separators_;
    QCheckBox* fieldNames_;
    QTabWidget* tabs_;
};
