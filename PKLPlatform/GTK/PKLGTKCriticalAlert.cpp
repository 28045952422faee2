#include "PKLPlatform/GTK/PKLGTKCriticalAlert.h"

#include <gtk/gtk.h>

#include "PKLPlatform/GTK/PKLGTKDialog.h"

namespace veltomark_pkl {

namespace {

// The error sign beside the text, where GTK's message dialogs used to carry it, when
// the icon theme has one.
void AddErrorIcon(GtkWidget* inDialog) {
  const char* icon = "dialog-error";
  if (!gtk_icon_theme_has_icon(gtk_icon_theme_get_default(), icon)) return;
  GtkWidget* messageArea = gtk_message_dialog_get_message_area(GTK_MESSAGE_DIALOG(inDialog));
  GtkWidget* row = gtk_widget_get_parent(messageArea);
  if (!GTK_IS_BOX(row)) return;
  GtkWidget* image = gtk_image_new_from_icon_name(icon, GTK_ICON_SIZE_DIALOG);
  gtk_widget_set_valign(image, GTK_ALIGN_START);
  gtk_widget_show(image);
  gtk_box_pack_start(GTK_BOX(row), image, FALSE, FALSE, 0);
  gtk_box_reorder_child(GTK_BOX(row), image, 0);
}

}  // namespace

void RunGTKCriticalAlert(const char* inMessage, const char* inButton,
                         const char* inInformativeText) {
  GtkWidget* dialog = gtk_message_dialog_new(nullptr, GTK_DIALOG_MODAL, GTK_MESSAGE_ERROR,
                                             GTK_BUTTONS_NONE, "%s", inMessage);
  if (*inInformativeText) {
    gtk_message_dialog_format_secondary_text(GTK_MESSAGE_DIALOG(dialog), "%s", inInformativeText);
  }
  // A plain label: the text is not read for mnemonics.
  GtkWidget* button = gtk_button_new_with_label(inButton);
  gtk_widget_set_can_default(button, TRUE);
  gtk_widget_show(button);
  gtk_dialog_add_action_widget(GTK_DIALOG(dialog), button, GTK_RESPONSE_OK);
  gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_OK);
  gtk_widget_grab_focus(button);

  AddErrorIcon(dialog);

  RunGTKDialog(dialog);
}

}  // namespace veltomark_pkl
