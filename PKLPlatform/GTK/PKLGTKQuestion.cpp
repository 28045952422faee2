#include "PKLPlatform/GTK/PKLGTKQuestion.h"

#include <gtk/gtk.h>

#include "PKLPlatform/GTK/PKLGTKDialog.h"

namespace veltomark_pkl {

int RunGTKQuestion(const char* inMessage, const char* inInformativeText,
                   const char* const* inButtons, int inCount, int inDefault) {
  GtkWidget* dialog = gtk_message_dialog_new(nullptr, GTK_DIALOG_MODAL, GTK_MESSAGE_QUESTION,
                                             GTK_BUTTONS_NONE, "%s", inMessage);
  if (*inInformativeText) {
    gtk_message_dialog_format_secondary_text(GTK_MESSAGE_DIALOG(dialog), "%s", inInformativeText);
  }
  GtkWidget* focused = nullptr;
  for (int i = 0; i < inCount; ++i) {
    // A plain label: the text is not read for mnemonics. The responses are the indexes.
    GtkWidget* button = gtk_button_new_with_label(inButtons[i]);
    gtk_widget_set_can_default(button, TRUE);
    gtk_widget_show(button);
    gtk_dialog_add_action_widget(GTK_DIALOG(dialog), button, i);
    if (i == inDefault) focused = button;
  }
  gtk_dialog_set_default_response(GTK_DIALOG(dialog), inDefault);
  if (focused) gtk_widget_grab_focus(focused);
  const int response = RunGTKDialog(dialog);
  return response >= 0 && response < inCount ? response : -1;
}

}  // namespace veltomark_pkl
