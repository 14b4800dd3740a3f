// The message boxes of the import/export window: shown window-modal without
// blocking the caller (an import or export step runs on from the event
// loop), deleted when closed.
#pragma once

#include <QMessageBox>
#include <QString>

class QWidget;

namespace import_export_ui {

// Opens a box with one button; its object name lets tests find it.
QMessageBox* showMessage(QWidget* parent, QMessageBox::Icon icon, const QString& caption, const QString& text,
                         const QString& button, const QString& objectName);

}  // namespace import_export_ui
