#include "DDRFamilyCreator.h"

#include <QList>

#include <cstdlib>
#include <cstring>

#include "DDRParamObject.h"
#include "ddr_family.h"
#include "ddr_util.h"

namespace {

// Position of a line walk; the handle handed out is its address.
struct line_cursor {
  int index = 0;
};

void write_text(char *buffer, int size, const QByteArray &text) {
  if (buffer == nullptr || size <= 0) return;
  const int n = qMin(text.size(), size - 1);
  std::memcpy(buffer, text.constData(), size_t(n));
  buffer[n] = '\0';
}

template <typename LineAt>
void *walk(void *handle, char *buffer, int size, int count, LineAt line_at) {
  auto *cursor = static_cast<line_cursor *>(handle);
  if (cursor == nullptr)
    cursor = new line_cursor;
  else
    ++cursor->index;
  if (cursor->index >= count) {
    delete cursor;
    write_text(buffer, size, QByteArray());
    return nullptr;
  }
  write_text(buffer, size, line_at(cursor->index));
  return cursor;
}

}  // namespace

DDRFamilyCreator::DDRFamilyCreator(INIArgument *board, const ddr_family &family)
    : m_board(board), m_family(family) {}

DDRFamilyCreator::~DDRFamilyCreator() { delete m_param; }

void *DDRFamilyCreator::get_param_line(void *handle, char *buffer, int size) {
  if (m_param == nullptr) return nullptr;
  const auto &params = m_param->params();
  return walk(handle, buffer, size, params.size(), [&params](int index) {
    auto it = params.cbegin() + index;
    return it.key() + ',' + QByteArray::number(it->value) + ',' + QByteArray(it->unit);
  });
}

void *DDRFamilyCreator::get_error_line(void *handle, char *buffer, int size) {
  if (m_param == nullptr) return nullptr;
  const auto &errors = m_param->errors();
  return walk(handle, buffer, size, errors.size(), [&errors](int index) {
    auto it = errors.cbegin() + index;
    return it.key() + ',' + it.value();
  });
}

int DDRFamilyCreator::get_stage1_param(QByteArray &out) {
  if (m_param == nullptr) return -1;
  // Settings that were refused are read again every time: the refusal is
  // logged for every block it stops, and a mended text that reads as the
  // same integer (bank8 "x" turned into "0") is taken at once.
  const bool unchanged = m_param->is_config_unchanged(m_board);
  if (!unchanged || !m_param->config_error().isEmpty()) {
    // The calculation's error flag only collects range reports; the block
    // is built in any case.
    if (m_param->load_base_config(m_board)) m_param->calc_registers();
  }
  if (!m_param->config_error().isEmpty()) return -1;
  QByteArray payload;
  m_param->fill_stage1_param(payload);
  m_param->dump_header_text(payload);
  out.append(payload);
  return m_param->stage1_size();
}

void DDRFamilyCreator::rewrite_param_file(const QByteArray &path) {
  delete m_param;
  m_param = m_family.base(m_board);
  m_param->set_family(&m_family);
  if (m_param->load(path) == 0) m_param->save();
  delete m_param;
  m_param = nullptr;
}

int DDRFamilyCreator::select_ddr_type(int type) {
  if (m_param != nullptr && m_param->type() == type) return 0;
  delete m_param;
  m_param = m_family.make(type, m_board);
  if (m_param != nullptr) m_param->set_family(&m_family);
  return 0;
}

int DDRFamilyCreator::load_param_file(int type, const QByteArray &path) {
  select_ddr_type(type);
  if (m_param == nullptr) return -1;
  return m_param->load(path);
}

int DDRFamilyCreator::set_param_line(char *text, int length) {
  if (m_param == nullptr) return -1;
  if (length <= 0) return m_param->save() ? 0 : -1;
  const QByteArray line(text, int(qstrnlen(text, uint(length))));
  const QList<QByteArray> fields = line.split(',');
  const QByteArray name = fields.value(0);
  const QByteArray value = fields.value(1);
  if (name.isEmpty() || value.isEmpty()) return -1;
  if (!m_param->has_param(name)) return 0;
  // Base 0: "0x" reads hexadecimal, a leading 0 octal, otherwise decimal.
  const qint32 number = qint32(std::strtol(value.constData(), nullptr, 0));
  m_param->set_param(name, number, fields.value(2));
  return 0;
}
