#include "apps/darudazudadu/gui/access/labels.h"

#include "apps/darudazudadu/gui/access/accessibleof.h"
#include "apps/darudazudadu/gui/gtkcall.h"

#include <wx/statbox.h>
#include <wx/stattext.h>

#include <atk/atk.h>

namespace {

using MnemonicWidgetSetter = void (*)(GtkWidget*, GtkWidget*);

MnemonicWidgetSetter mnemonicWidgetSetter()
{
    static const auto setter = gtkCall<MnemonicWidgetSetter>("gtk_label_set_mnemonic_widget");
    return setter;
}

// wxWidgets guesses when it orders the focus, at idle time, again after
// each change of the controls: each guess is taken back as it is made
// (which notifies again, with none).
void takeBackGuess(GObject* label, GParamSpec*, gpointer)
{
    static const auto mnemonicWidget = gtkCall<GtkWidget* (*)(GtkWidget*)>("gtk_label_get_mnemonic_widget");
    if (mnemonicWidget != nullptr && mnemonicWidget(reinterpret_cast<GtkWidget*>(label)) != nullptr) {
        mnemonicWidgetSetter()(reinterpret_cast<GtkWidget*>(label), nullptr);
    }
}

// The GTK label labels no widget, now or later, and its accessible object
// no longer says so.
void forgetLabel(GtkWidget* label)
{
    static const auto accessibleOf = gtkCall<AtkObject* (*)(GtkWidget*)>("gtk_widget_get_accessible");
    if (label == nullptr || mnemonicWidgetSetter() == nullptr || accessibleOf == nullptr) {
        return;
    }
    mnemonicWidgetSetter()(label, nullptr);
    g_signal_connect(label, "notify::mnemonic-widget", G_CALLBACK(takeBackGuess), nullptr);
    // GTK keeps in the set the relation it made once asked.
    AtkRelationSet* relations = atk_object_ref_relation_set(accessibleOf(label));
    while (AtkRelation* labelFor = atk_relation_set_get_relation_by_type(relations, ATK_RELATION_LABEL_FOR)) {
        atk_relation_set_remove(relations, labelFor);
    }
    g_object_unref(relations);
}

GtkWidget* titleOf(wxStaticBox& box)
{
    static const auto labelWidget = gtkCall<GtkWidget* (*)(GtkWidget*)>("gtk_frame_get_label_widget");
    return labelWidget != nullptr && box.GetHandle() != nullptr ? labelWidget(static_cast<GtkWidget*>(box.GetHandle()))
                                                                : nullptr;
}

}  // namespace

void forgetGuessedLabels(wxWindow& window)
{
    for (wxWindow* child : window.GetChildren()) {
        if (dynamic_cast<wxStaticText*>(child) != nullptr) {
            forgetLabel(static_cast<GtkWidget*>(child->GetHandle()));
        } else if (auto* box = dynamic_cast<wxStaticBox*>(child)) {
            forgetLabel(titleOf(*box));
        }
        forgetGuessedLabels(*child);
    }
}

void labelControls(wxStaticText& label, std::initializer_list<wxWindow*> controls)
{
    AtkObject* labelling = controlAccessible(label);
    if (labelling == nullptr) {
        return;
    }
    for (wxWindow* control : controls) {
        AtkObject* labelled = controlAccessible(*control);
        if (labelled == nullptr) {
            continue;
        }
        atk_object_add_relationship(labelling, ATK_RELATION_LABEL_FOR, labelled);
        atk_object_add_relationship(labelled, ATK_RELATION_LABELLED_BY, labelling);
        // A text's name is the text it shows, even while it shows none.
        const char* name = atk_object_get_name(labelled);
        if (dynamic_cast<wxStaticText*>(control) == nullptr && (name == nullptr || *name == '\0')) {
            atk_object_set_name(labelled, label.GetLabelText().utf8_str());
        }
    }
}
