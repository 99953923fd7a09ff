/*
 * Builds the KXX family creator from the board and its ddr_family row.
 */
#include "KXX_DDRParamCreator.h"

#include "DDRKeys.h"
#include "ddr_family.h"

KXX_DDRParamCreator::KXX_DDRParamCreator(INIArgument *board) : DDRFamilyCreator(board, ddr_family::of(ddr_keys::kCreatorKxx)) {}
