/*
 * Declares the adapter that presents the info module's InfoForm as its ModuleEditor page; form()
 * gives callers direct access to that form.
 */
#pragma once

#include "ModuleEditor.h"

class InfoForm;
class ModuleInfo;

// The board-info module's page in the configuration dialog.
class InfoEditor : public ModuleEditor {
 public:
  explicit InfoEditor(ModuleInfo *module);
  ~InfoEditor() override;

  QWidget *page() override;
  void reload() override;
  bool check() override;
  ChangeTracker *changeTracker() override;
  void setLocked(bool locked) override;
  void retranslate() override;
  QString howToOpenABoard() const override;

  InfoForm *form() const { return m_form; }

 private:
  // Created by the constructor.
  InfoForm *m_form;
};
