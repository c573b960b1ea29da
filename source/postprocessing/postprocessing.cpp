#include "postprocessing/postprocessing.h"

namespace Quendrix {

PostProcessing::PostProcessing(QWidget* parent) : QWidget(parent) {}

bool PostProcessing::init(DisplayWidgetTrellovan*, DataModel*)
{
    return true;
}

void PostProcessing::resetState() {}

} // namespace Quendrix
