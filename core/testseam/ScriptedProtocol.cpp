/*
 * Keeps a copy of the board's script and a guarded pointer to the listener that made the protocol.
 */
#include "ScriptedProtocol.h"

#include "ScriptedListener.h"

ScriptedProtocol::ScriptedProtocol(const ScriptedBoard &board, ScriptedListener *listener)
    : m_board(board), m_listener(listener) {}
