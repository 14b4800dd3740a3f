/*
 * Allocates a message box on the heap and opens it with open(), which returns at once, so the
 * returned pointer is good only until the box is closed.
 */
#include "client/contacts/file_message.h"

#include <QPushButton>

namespace import_export_ui {

QMessageBox* showMessage(QWidget* parent, QMessageBox::Icon icon, const QString& caption, const QString& text,
                         const QString& button, const QString& objectName) {
    auto* box = new QMessageBox(icon, caption, text, QMessageBox::NoButton, parent);
    box->setObjectName(objectName);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->addButton(button, QMessageBox::AcceptRole);
    box->open();
    return box;
}

}  // namespace import_export_ui
