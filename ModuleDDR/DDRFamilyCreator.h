#pragma once

#include "DDRCreatorBase.h"

class INIArgument;
class DDRParamObject;
struct ddr_family;

// What the four family creators share: the board file, the one parameter
// object and the seven creator operations. The family's row of ddr_family
// says which typed object a type code makes.
class DDRFamilyCreator : public DDRCreatorBase {
 public:
  DDRFamilyCreator(INIArgument *board, const ddr_family &family);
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
  const ddr_family &family() const { return m_family; }

 protected:
  INIArgument *m_board;
  const ddr_family &m_family;
  DDRParamObject *m_param = nullptr;
};
