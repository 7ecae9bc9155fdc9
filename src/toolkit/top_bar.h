#pragma once

#include <QLabel>
#include <QList>
#include <QWidget>
#include <functional>

class IconButton;
class QHBoxLayout;

// The top bar of a page: an optional back button at the start, the title centred over the
// whole bar, and actions at the end. The back button pops the page from its navigator
// unless another handler is set.
class TopBar : public QWidget {
  Q_OBJECT

 public:
  explicit TopBar(const QString& title, bool backButton = true, QWidget* parent = nullptr);

  void setTitle(const QString& title);
  QString title() const { return _title->text(); }
  QLabel* titleLabel() const { return _title; }
  void addAction(QWidget* action);
  IconButton* backButton() const { return _back; }
  void setOnBack(std::function<void()> onBack) { _onBack = std::move(onBack); }

 protected:
  void changeEvent(QEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  void _balance();
  void _retranslate();

  IconButton* _back = nullptr;
  QLabel* _title;
  QWidget* _leading;
  QWidget* _trailing;
  QHBoxLayout* _actions;
  std::function<void()> _onBack;
};

// A full page: a top bar over a body.
class TopBarPage : public QWidget {
  Q_OBJECT

 public:
  // The body may be null, and set later with setBody().
  TopBarPage(const QString& title, QWidget* body, bool backButton = true, QWidget* parent = nullptr);
  TopBar* topBar() const { return _bar; }
  QWidget* body() const { return _body; }
  // For a body made later, with this page as its parent from the start: a finished widget
  // tree moved under another parent has the style sheet applied to all of it again.
  void setBody(QWidget* body);

 private:
  TopBar* _bar;
  QWidget* _body;
};
