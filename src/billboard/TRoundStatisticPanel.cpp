#include "billboard/TRoundStatisticPanel.h"

#include "components/TGlyphLabel.h"
#include "components/TImageList.h"
#include "components/TSpriteAnimation.h"

TRoundStatisticPanel::TRoundStatisticPanel(SDL_Renderer* pRenderer, int x, int y, int width, int height,
                                           const std::string& ComponentName)
    : TGuiComponent(pRenderer, x, y, width, height, ComponentName) {}

TRoundStatisticPanel::~TRoundStatisticPanel() = default;

int TRoundStatisticPanel::load() { return 0; }
void TRoundStatisticPanel::UpdateData() {}
int TRoundStatisticPanel::UpdateRotation() { return 0; }
void TRoundStatisticPanel::draw() { TGuiComponent::draw(); }
int TRoundStatisticPanel::NumberToPos(int) const { return 0; }
TRoundStatisticPanel::TShares TRoundStatisticPanel::ComputeShares(const TStatistics&, bool) { return {}; }
const TSpriteAnimation* TRoundStatisticPanel::TEST_Pillar(int) const { return nullptr; }
const TGlyphLabel* TRoundStatisticPanel::TEST_Label(int) const { return nullptr; }
