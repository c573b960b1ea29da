#pragma once
// What every tool widget of the post-processing panel shares: its generated form is built on it
// and re-captioned when the language changes. Each tool declares its own signals.

#include <QWidget>

#include <functional>

class QEvent;

namespace Quendrix {

class MeshToolWidget : public QWidget
{
    Q_OBJECT

  public:
    ~MeshToolWidget() override;

  protected:
    explicit MeshToolWidget(QWidget* parent = nullptr);

    /// Builds form on this widget and keeps its captions in the current language. form must
    /// live as long as the widget (the tool holds it).
    template <class Form> void setUpForm(Form& form)
    {
        form.setupUi(this);
        m_retranslateForm = [this, &form] { form.retranslateUi(this); };
    }

    /// Re-captions the form; a tool that shows values in captioned controls keeps them here.
    virtual void retranslate();

    void changeEvent(QEvent* event) override;

  private:
    std::function<void()> m_retranslateForm;
};

} // namespace Quendrix
