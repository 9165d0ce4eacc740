/*
 * Builds the locale table at compile time. A short source list of names, descriptions and
 * identifiers is expanded by makeRow() into fixed-size rows with 8-bit and UTF-16 copies of the
 * name, and makeRows() fills the rest of the array with empty rows that carry only their index.
 * Static assertions check the number of source rows and that each text fits its row with a
 * terminator. The order of the source list matters: it fixes each row's index and decides which
 * row a lookup by identifier finds first.
 */
#include <array>
#include <string_view>

#include "runtime/locale/locale_table.h"

namespace hq {

namespace {

// The source form of a row. Its position in the list becomes the row's index, so a row put in the
// middle moves the index of each one after it.
struct NamedLocale {
  std::string_view name;
  std::string_view description;
  uint32_t lcid;
};

// Several identifiers appear twice (the first row wins a lookup by identifier); some rows carry
// only a primary-language identifier, and kw_GB carries 0.
constexpr NamedLocale kNamedLocales[] = {
    {"af_ZA", "Afrikaans_SouthAfrica", 0x0436},
    {"sq_AL", "Albanian_Albania", 0x041C},
    {"ar_DZ", "Arabic_Algeria", 0x1401},
    {"ar_BH", "Arabic_Bahrain", 0x3C01},
    {"ar_EG", "Arabic_Egypt", 0x0C01},
    {"ar_IN", "Arabic_India", 0x0001},
    {"ar_IQ", "Arabic_Iraq", 0x0801},
    {"ar_JO", "Arabic_Jordan", 0x2C01},
    {"ar_KW", "Arabic_Kuwait", 0x3401},
    {"ar_LB", "Arabic_Lebanon", 0x3001},
    {"ar_LY", "Arabic_Libya", 0x1001},
    {"ar_MA", "Arabic_Morocco", 0x1801},
    {"ar_OM", "Arabic_Oman", 0x2001},
    {"ar_QA", "Arabic_Qatar", 0x4001},
    {"ar_SA", "Arabic_SaudiArabia", 0x0401},
    {"ar_SD", "Arabic_Sudan", 0x0001},
    {"ar_SY", "Arabic_Syria", 0x2801},
    {"ar_TN", "Arabic_Tunisia", 0x1C01},
    {"ar_AE", "Arabic_UnitedArabEmirates", 0x3801},
    {"ar_YE", "Arabic_Yemen", 0x2401},
    {"bn_IN", "Bengali_India", 0x0445},
    {"bs_BA", "Bosnian_BosniaHerzegovina", 0x141A},
    {"bg_BG", "Bulgarian_Bulgaria", 0x0402},
    {"be_BY", "Belarusian_Belarus", 0x0423},
    {"ca_ES", "Catalan_Spain", 0x0403},
    {"zh_CN", "Chinese_China", 0x0804},
    {"zh_HK", "Chinese_HongKong", 0x0C04},
    {"zh_MO", "Chinese_Macao", 0x1404},
    {"zh_SG", "Chinese_Singapore", 0x1004},
    {"zh_TW", "Chinese_Taiwan", 0x0404},
    {"kw_GB", "Cornish_UnitedKingdom", 0x0000},
    {"hr_BA", "Croatian_BosniaHerzegovina", 0x101A},
    {"hr_HR", "Croatian_Croatia", 0x041A},
    {"cs_CZ", "Czech_CzechRepublic", 0x0405},
    {"da_DK", "Danish_Denmark", 0x0406},
    {"nl_BE", "Dutch_Belgium", 0x0813},
    {"nl_NL", "Dutch_Netherlands", 0x0413},
    {"en_AU", "English_Australia", 0x0C09},
    {"en_BE", "English_Belgium", 0x0009},
    {"en_BW", "English_Botswana", 0x0009},
    {"en_CA", "English_Canada", 0x1009},
    {"en_CB", "English_Caribbean", 0x2409},
    {"en_HK", "English_HongKong", 0x3C09},
    {"en_IN", "English_India", 0x4009},
    {"en_IE", "English_Ireland", 0x1809},
    {"en_JM", "English_Jamaica", 0x2009},
    {"en_MT", "English_Malta", 0x0009},
    {"en_NZ", "English_NewZealand", 0x1409},
    {"en_PH", "English_Philippines", 0x3409},
    {"en_SG", "English_Singapore", 0x4809},
    {"en_ZA", "English_SouthAfrica", 0x1C09},
    {"en_GB", "English_UnitedKingdom", 0x0809},
    {"en_US", "English_UnitedStates", 0x0409},
    {"en_ZW", "English_Zimbabwe", 0x3009},
    {"et_EE", "Estonian_Estonia", 0x0425},
    {"fo_FO", "Faroese_FaroeIslands", 0x0438},
    {"fi_FI", "Finnish_Finland", 0x040B},
    {"fr_BE", "French_Belgium", 0x080C},
    {"fr_CA", "French_Canada", 0x0C0C},
    {"fr_FR", "French_France", 0x040C},
    {"fr_LU", "French_Luxembourg", 0x140C},
    {"fr_CH", "French_Switzerland", 0x100C},
    {"de_AT", "German_Austria", 0x0C07},
    {"de_DE", "German_Germany", 0x0407},
    {"de_LI", "German_Liechtenstein", 0x1407},
    {"de_LU", "German_Luxembourg", 0x1007},
    {"de_CH", "German_Switzerland", 0x0807},
    {"el_CY", "Greek_Cyprus", 0x0008},
    {"el_GR", "Greek_Greece", 0x0408},
    {"kl_GL", "Greenlandic_Greenland", 0x046F},
    {"he_IL", "Hebrew_Israel", 0x040D},
    {"hi_IN", "Hindi_India", 0x0439},
    {"hu_HU", "Hungarian_Hungary", 0x040E},
    {"is_IS", "Icelandic_Iceland", 0x040F},
    {"id_ID", "Indonesian_Indonesia", 0x0421},
    {"ga_IE", "Irish_Ireland", 0x083C},
    {"it_IT", "Italian_Italy", 0x0410},
    {"it_CH", "Italian_Switzerland", 0x0810},
    {"ja_JP", "Japanese_Japan", 0x0411},
    {"ko_KR", "Korean_Korea", 0x0412},
    {"lv_LV", "Latvian_Latvia", 0x0426},
    {"lt_LT", "Lithuanian_Lithuania", 0x0427},
    {"mk_MK", "Macedonian_Macedonia", 0x042F},
    {"ms_MY", "Malay_Malaysia", 0x043E},
    {"mt_MT", "Maltese_Malta", 0x043A},
    {"eu_ES", "Basque_Spain", 0x042D},
    {"mr_IN", "Marathi_India", 0x044E},
    {"nb_NO", "NorwegianBokmal_Norway", 0x0414},
    {"nn_NO", "NorwegianNynorsk_Norway", 0x0814},
    {"no_NO", "Norwegian_Norway", 0x0414},
    {"fa_IN", "Persian_India", 0x0029},
    {"fa_IR", "Persian_Iran", 0x0429},
    {"pl_PL", "Polish_Poland", 0x0415},
    {"pt_BR", "Portuguese_Brazil", 0x0416},
    {"pt_PT", "Portuguese_Portugal", 0x0816},
    {"ro_RO", "Romanian_Romania", 0x0418},
    {"ru_RU", "Russian_Russia", 0x0419},
    {"ru_UA", "Russian_Ukraine", 0x0019},
    {"sr_BA", "Serbian_BosniaHerzegovina", 0x1C1A},
    {"sr_ME", "Serbian_Montenegro", 0x0C1A},
    {"sr_RS", "Serbian_Serbia", 0x0C1A},
    {"kk_KZ", "Kazakh_Kazakhstan", 0x043F},
    {"sh_BA", "SerbianLatin_BosniaHerzegovina", 0x181A},
    {"sh_ME", "SerbianLatin_Montenegro", 0x081A},
    {"sh_RS", "SerbianLatin_Serbia", 0x081A},
    {"sk_SK", "Slovak_Slovakia", 0x041B},
    {"sl_SI", "Slovenian_Slovenia", 0x0424},
    {"es_AR", "Spanish_Argentina", 0x2C0A},
    {"es_BO", "Spanish_Bolivia", 0x400A},
    {"es_CL", "Spanish_Chile", 0x340A},
    {"es_CO", "Spanish_Colombia", 0x240A},
    {"es_CR", "Spanish_CostaRica", 0x140A},
    {"es_DO", "Spanish_DominicanRepublic", 0x1C0A},
    {"es_EC", "Spanish_Ecuador", 0x300A},
    {"es_SV", "Spanish_ElSalvador", 0x440A},
    {"es_GT", "Spanish_Guatemala", 0x100A},
    {"es_HN", "Spanish_Honduras", 0x480A},
    {"es_MX", "Spanish_Mexico", 0x080A},
    {"es_NI", "Spanish_Nicaragua", 0x4C0A},
    {"es_PA", "Spanish_Panama", 0x180A},
    {"es_PY", "Spanish_Paraguay", 0x3C0A},
    {"es_PE", "Spanish_Peru", 0x280A},
    {"es_PR", "Spanish_PuertoRico", 0x500A},
    {"es_ES", "Spanish_Spain", 0x0C0A},
    {"es_US", "Spanish_UnitedStates", 0x540A},
    {"es_UY", "Spanish_Uruguay", 0x380A},
    {"es_VE", "Spanish_Venezuela", 0x200A},
    {"sv_SE", "Swedish_Sweden", 0x041D},
    {"ta_IN", "Tamil_India", 0x0449},
    {"te_IN", "Telugu_India", 0x044A},
    {"th_TH", "Thai_Thailand", 0x041E},
    {"tr_TR", "Turkish_Turkey", 0x041F},
    {"uk_UA", "Ukrainian_Ukraine", 0x0422},
    {"vi_VN", "Vietnamese_VietNam", 0x042A},
    {"tl_PH", "Tagalog_Philippines", 0x0464},
    {"pl_XX", "Polish_Unknown", 0x8015},
    {"zh_XX", "Chinese_Unknown", 0x0804},
};

// Relies on the zeroed row for padding and terminators, since only the characters themselves are
// copied. For en_US, name gets five characters and three NULs, wideName gets five units and one
// NUL, and both lengths are 5.
constexpr LocaleRow makeRow(uint32_t index, const NamedLocale* named) {
  LocaleRow row{};
  // Set before the null check, so that the empty rows carry their position too.
  row.index = index;
  if (!named) return row;  // the empty rows at the end
  for (size_t i = 0; i < named->name.size(); ++i) {
    row.name[i] = named->name[i];
    // Widening character by character is enough because the names are plain ASCII.
    row.wideName[i] = static_cast<char16_t>(named->name[i]);
  }
  for (size_t i = 0; i < named->description.size(); ++i) row.description[i] = named->description[i];
  // The three lengths leave out the terminator; wideNameLength is 64 bits wide, the other two 32.
  row.nameLength = static_cast<uint32_t>(named->name.size());
  row.wideNameLength = named->name.size();
  row.descriptionLength = static_cast<uint32_t>(named->description.size());
  row.lcid = named->lcid;
  return row;
}

// The 137 source rows take indexes 0 to 136; indexes 137 to 151 get a null source and so become
// the 15 empty rows.
constexpr std::array<LocaleRow, kLocaleRowCount> makeRows() {
  // Adding or removing a source row stops the build until this number is changed; the table's
  // tests use the same 137 as the start of the empty rows.
  static_assert(std::size(kNamedLocales) == 137);
  std::array<LocaleRow, kLocaleRowCount> rows{};
  for (uint32_t i = 0; i < kLocaleRowCount; ++i)
    rows[i] = makeRow(i, i < std::size(kNamedLocales) ? &kNamedLocales[i] : nullptr);
  return rows;
}

// Five units leave room for the terminator in wideName[6], and 31 bytes leave room for the one in
// description[32]. A six-letter name or a 32-byte description would still be copied within its
// array but would leave no NUL at the end, so the copying alone would not catch it. The longest
// description, SerbianLatin_BosniaHerzegovina, takes 30 bytes.
constexpr bool fitsRows() {
  for (const NamedLocale& l : kNamedLocales)
    if (l.name.size() > 5 || l.description.size() >= 32) return false;
  return true;
}
static_assert(fitsRows(), "names take at most 5 units, descriptions at most 31 bytes");

}  // namespace

// On its own, constexpr would keep this name local to the source file; the extern declaration in
// locale_table.h, seen first, gives it external linkage so that the lookups can use it. The array
// is a compile-time constant, so it is ready before any static initializer runs.
constexpr std::array<LocaleRow, kLocaleRowCount> kLocaleRows = makeRows();

}  // namespace hq
