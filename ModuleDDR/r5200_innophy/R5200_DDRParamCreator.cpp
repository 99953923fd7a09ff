/*
 * Builds the R5200 creator from the R5200 row of the family table.
 */
#include "R5200_DDRParamCreator.h"

#include "DDRKeys.h"
#include "ddr_family.h"

R5200_DDRParamCreator::R5200_DDRParamCreator(INIArgument *board) : DDRFamilyCreator(board, ddr_family::of(ddr_keys::kCreatorR5200)) {}
