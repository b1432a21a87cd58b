#include "billboard/TJackpotWinPanel.h"

#include "billboard/TBillboardPanel.h"
#include "components/TGlyphLabel.h"
#include "components/TSpriteAnimation.h"

TJackpotWinPanel::TJackpotWinPanel(SDL_Renderer* pRenderer, int x, int y, int width, int height,
                                   const std::string& ComponentName)
    : TGuiComponent(pRenderer, x, y, width, height, ComponentName) {}

TJackpotWinPanel::~TJackpotWinPanel() = default;

int TJackpotWinPanel::load() { return 0; }
int TJackpotWinPanel::Show() { return 0; }
int TJackpotWinPanel::Hide() { return 0; }
void TJackpotWinPanel::ResetAnimations() { _setVisible(false); }
void TJackpotWinPanel::draw() {}
double TJackpotWinPanel::CreditToMoney(int64_t) { return 0.0; }
int64_t TJackpotWinPanel::MoneyToCredit(double) { return 0; }
std::string TJackpotWinPanel::AmountText(const TLevelStatus&, const TLevelStatus&) { return {}; }
