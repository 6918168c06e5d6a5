#pragma once

// The splash window: logo, product name, version, tag line and platform line. It asks to be
// ended 2000 ms after it was loaded, at a key character typed while it is active, or at a click
// on its frame (not on the picture or the labels).

#include <QTimer>
#include <QWidget>

class QFrame;
class QLabel;

namespace quire::ui {

class frmSplash : public QWidget
{
    Q_OBJECT
public:
    explicit frmSplash(QWidget *parent = nullptr);
    QTimer &Timer1() { return m_timer; }
    QFrame *Frame1() const { return m_frame; }

signals:
    // Timer1_Timer, Form_KeyPress or Frame1_Click: EndSplash should run.
    void endRequested();

protected:
    void keyPressEvent(QKeyEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void Form_Load();

    QFrame *m_frame = nullptr;
    QLabel *lblVersion = nullptr;
    QTimer m_timer;
};

} // namespace quire::ui
