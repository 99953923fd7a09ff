/*
 * Builds the R5800 creator from the R5800 row of the family table.
 */
#include "R5800_DDRParamCreator.h"

#include "DDRKeys.h"
#include "ddr_family.h"

R5800_DDRParamCreator::R5800_DDRParamCreator(INIArgument *board) : DDRFamilyCreator(board, ddr_family::of(ddr_keys::kCreatorR5800)) {}
