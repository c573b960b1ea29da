/*
 * Forwards a language change to the form's captions through a stored function, which is empty
 * until setUpForm() has run.
 */
#include "postprocessing/meshtoolwidget.h"

#include <QEvent>

namespace Quendrix {

MeshToolWidget::MeshToolWidget(QWidget* parent) : QWidget(parent) {}

MeshToolWidget::~MeshToolWidget() = default;

void MeshToolWidget::retranslate()
{
    if (m_retranslateForm)
        m_retranslateForm();
}

void MeshToolWidget::changeEvent(QEvent* event)
{
    if (event->type() == QEvent::LanguageChange)
        retranslate();
    QWidget::changeEvent(event);
}

} // namespace Quendrix
