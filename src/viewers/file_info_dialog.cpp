#include "viewers/file_info_dialog.h"

#include <QGridLayout>
#include <QLabel>

#include "toolkit/dialogs.h"

Overlay* showFileInfoDialog(QWidget* anchor, const FileInfo& f, const QString& modified) {
  auto* content = new QWidget;
  content->setObjectName(QStringLiteral("FileInfoRows"));
  auto* grid = new QGridLayout(content);
  grid->setContentsMargins(0, 0, 0, 0);
  grid->setHorizontalSpacing(8);
  grid->setVerticalSpacing(8);
  grid->setColumnMinimumWidth(0, 80);
  grid->setColumnStretch(1, 1);
  const QList<std::pair<QString, QString>> rows = {
      {QStringLiteral("Name"), f.name},
      {QStringLiteral("Size"), f.formattedSize()},
      {QStringLiteral("Format"), f.extension.toUpper()},
      {QStringLiteral("Modified"), modified},
      {QStringLiteral("Path"), f.path},
  };
  for (int i = 0; i < rows.size(); ++i) {
    auto* label = new QLabel(rows[i].first + QLatin1Char(':'), content);
    label->setStyleSheet(QStringLiteral("font-weight: 700;"));
    label->setFixedWidth(80);
    label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    auto* value = new QLabel(rows[i].second, content);
    value->setObjectName(QStringLiteral("FileInfo") + rows[i].first);
    value->setWordWrap(true);
    value->setTextInteractionFlags(Qt::TextSelectableByMouse);
    grid->addWidget(label, i, 0);
    grid->addWidget(value, i, 1);
  }
  return Dialogs::open(anchor, QStringLiteral("File info"), content, {DialogButton(QStringLiteral("Close"))},
                       QStringLiteral("FileInfoDialog"));
}
