#pragma once

#include "DDRCreatorBase.h"

class INIArgument;
class DDRParamObject;

// What the four family creators share: the board file, the one parameter
// object and the seven creator operations. A family says which typed object
// a type code makes.
class DDRFamilyCreator : public DDRCreatorBase {
 public:
  explicit DDRFamilyCreator(INIArgument *board);
  ~DDRFamilyCreator() override;
  DDRFamilyCreator(const DDRFamilyCreator &) = delete;
  DDRFamilyCreator &operator=(const DDRFamilyCreator &) = delete;

  void *get_param_line(void *handle, char *buffer, int size) override;
  void *get_error_line(void *handle, char *buffer, int size) override;
  int get_stage1_param(QByteArray &out) override;
  void rewrite_param_file(const QByteArray &path) override;
  int select_ddr_type(int type) override;
  int load_param_file(int type, const QByteArray &path) override;
  int set_param_line(char *text, int length) override;

  // The current parameter object (null when the type has no class).
  DDRParamObject *param() const { return m_param; }

 protected:
  // The typed object for a type code; null (after the family's message)
  // when the family has no class for it.
  virtual DDRParamObject *create_param(int type) = 0;
  // A bare object of the family's base class (base parameters only).
  virtual DDRParamObject *create_base_param() = 0;

  INIArgument *m_board;
  DDRParamObject *m_param = nullptr;
};
