/*
 * Maps a text number to a fixed UTF-16 interface string. Table() builds every string once, on
 * first use, in number order, and the global g_UiTexts, called as g_UiTexts(12), turns a number
 * into a reference to its entry. A number outside kFirstUiText to kLastUiText gives the empty
 * kEmpty, which reads the same as an entry left empty, so a caller cannot tell the two apart.
 * Every string handed out lives until the program ends, so a caller may keep the reference instead
 * of copying it. Some entries read as pieces of longer messages, and their leading or trailing
 * spaces and quotes (110, 111, 165 to 170) are part of the text, as are %d and %s placeholders
 * (18, 113).
 */
#include "settings/ui_texts.h"

#include <array>

namespace {

// Entry n - 2 holds text number n. Numbers that nothing reads are empty.
const std::array<std::u16string, kUiTextCount>& Table() {
    // Built on the first call to Table() and kept until the program ends; C++ runs this
    // initialization once, even when several threads make that first call together. Because this
    // is aggregate initialization of std::array, a list longer than kUiTextCount does not compile,
    // and a shorter one leaves the trailing entries empty. Entries are positional: adjacent
    // literals, as in 135 or 171, join into one entry. Inserting or removing an entry shifts every
    // later number by one, while the trailing number comments, which the compiler never checks,
    // stay where they are. A number that goes unused therefore keeps its empty string, and
    // repeated words (16 and 94, 305 and 360) remain separate entries.
    static const std::array<std::u16string, kUiTextCount> table = {
        u"Silkenshade 4",                                   // 2
        u"4.0",                                             // 3
        u"SK4",                                             // 4
        u"",                                                // 5
        u"Error: ",                                         // 6
        u"Warning: ",                                       // 7
        u"Info: ",                                          // 8
        u"Error",                                           // 9
        u"Warning",                                         // 10
        u"Info",                                            // 11
        u"Close",                                           // 12
        u"Yes",                                             // 13
        u"No",                                              // 14
        u"Copy to Clipboard",                               // 15
        u"Best Fit",                                        // 16
        u"",                                                // 17
        u"Processing %d of %d ",                            // 18
        u"AutoMask On",                                     // 19
        u"AutoMask Off",                                    // 20
        u"",                                                // 21
        u"",                                                // 22
        u"SMOOTHING",                                       // 23
        u"Smoothing",                                       // 24
        u"NORMAL",                                          // 25
        u"MEDIUM",                                          // 26
        u"STRONG",                                          // 27
        u"Show Mask",                                       // 28
        u"Show White Matte",                                // 29
        u"Glamour",                                         // 30
        u"Tones",                                           // 31
        u"High Key",                                        // 32
        u"Low Key",                                         // 33
        u"",                                                // 34
        u"",                                                // 35
        u"",                                                // 36
        u"Previous",                                        // 37
        u"Next",                                            // 38
        u"Settings",                                        // 39
        u"",                                                // 40
        u"Preferences",                                     // 41
        u"Up",                                              // 42
        u"Down",                                            // 43
        u"Left",                                            // 44
        u"Right",                                           // 45
        u"Enter",                                           // 46
        u"Delete",                                          // 47
        u"Plus",                                            // 48
        u"Minus",                                           // 49
        u"Undo",                                            // 50
        u"Redo",                                            // 51
        u"",                                                // 52
        u"Set to zero (0)",                                 // 53
        u"Double Click",                                    // 54
        u"Increase by 10 (+10%)",                           // 55
        u"Decrease by 10 (-10%)",                           // 56
        u"3 Preview / Step: 5%",                            // 57
        u"3 Preview / Step: 10%",                           // 58
        u"3 Preview / Step: 15%",                           // 59
        u"3 Preview / Step: 20%",                           // 60
        u"3 Preview / Step: 25%",                           // 61
        u"3 Preview / Step: 30%",                           // 62
        u"5 Preview / Step: 5%",                            // 63
        u"5 Preview / Step: 10%",                           // 64
        u"5 Preview / Step: 15%",                           // 65
        u"5 Preview / Step: 20%",                           // 66
        u"7 Preview / Step: 5%",                            // 67
        u"7 Preview / Step: 10%",                           // 68
        u"7 Preview / Step: 15%",                           // 69
        u"",                                                // 70
        u"Increase by 10 (+10)",                            // 71
        u"Decrease by 10 (-10)",                            // 72
        u"3 Preview / Step: 2",                             // 73
        u"3 Preview / Step: 4",                             // 74
        u"3 Preview / Step: 6",                             // 75
        u"3 Preview / Step: 8",                             // 76
        u"3 Preview / Step: 10",                            // 77
        u"5 Preview / Step: 2",                             // 78
        u"5 Preview / Step: 4",                             // 79
        u"5 Preview / Step: 6",                             // 80
        u"5 Preview / Step: 8",                             // 81
        u"7 Preview / Step: 2",                             // 82
        u"7 Preview / Step: 4",                             // 83
        u"7 Preview / Step: 6",                             // 84
        u"",                                                // 85
        u"",                                                // 86
        u"",                                                // 87
        u"",                                                // 88
        u"",                                                // 89
        u"",                                                // 90
        u"",                                                // 91
        u"Zoom In",                                         // 92
        u"Zoom Out",                                        // 93
        u"Best Fit",                                        // 94
        u"Full Window",                                     // 95
        u"Split Horizontally",                              // 96
        u"Split Vertically",                                // 97
        u"Mask: None",                                      // 98
        u"Mask: White Matte",                               // 99
        u"Mask: Black Matte",                               // 100
        u"Pick Mask Color",                                 // 101
        u"Expand Mask Color",                               // 102
        u"Before",                                          // 103
        u"After",                                           // 104
        u"",                                                // 105
        u"Generic Presets",                                 // 106
        u"Custom Presets",                                  // 107
        u"<initial settings>",                              // 108
        u"Preset",                                          // 109
        u" from ",                                          // 110
        u" to ",                                            // 111
        u"Multiple Group Changes",                          // 112
        u"%s\r\nPlease re-start the Calmgrain fiter.",      // 113
        u" Beta ",                                          // 114
        u" (build ",                                        // 115
        u"Check for Updates",                               // 116
        u"License Agreement",                               // 117
        u"",                                                // 118
        u"",                                                // 119
        u"",                                                // 120
        u"",                                                // 121
        u"",                                                // 122
        u"",                                                // 123
        u"",                                                // 124
        u"",                                                // 125
        u"",                                                // 126
        u"",                                                // 127
        u"",                                                // 128
        u"",                                                // 129
        u"",                                                // 130
        u"",                                                // 131
        u"",                                                // 132
        u"Copyright (c) Kestrivane. All rights reserved.",  // 133
        u"About Silkenshade 4",                             // 134
        u"Bracketing will create a series of \"Preview\" tabs with specified "
        u"\"Bracketing Step\" for the selected \"Parameter\". When you select "
        u"\"Replace open previews\", all currently open previews will be replaced with "
        u"new ones.",                                         // 135
        u"Parameter: ",                                       // 136
        u"Select the parameter",                              // 137
        u"Number of Previews: ",                              // 138
        u"Select the number of generated previews",           // 139
        u"Bracketing Step: ",                                 // 140
        u"Select the bracketing step",                        // 141
        u"Replace open previews",                             // 142
        u"Parameter Bracketing",                              // 143
        u"OK",                                                // 144
        u"Cancel",                                            // 145
        u"Accept",                                            // 146
        u"Decline",                                           // 147
        u"",                                                  // 148
        u"",                                                  // 149
        u"",                                                  // 150
        u"",                                                  // 151
        u"",                                                  // 152
        u"",                                                  // 153
        u"",                                                  // 154
        u"",                                                  // 155
        u"",                                                  // 156
        u"",                                                  // 157
        u"",                                                  // 158
        u"",                                                  // 159
        u"",                                                  // 160
        u"Import Presets",                                    // 161
        u"Presets To Import",                                 // 162
        u"Presets",                                           // 163
        u"Preset Location",                                   // 164
        u"Are you sure you want to permanently delete the ",  // 165
        u"checked preset '",                                  // 166
        u" checked presets?",                                 // 167
        u"preset '",                                          // 168
        u"group '",                                           // 169
        u"' and all its contents",                            // 170
        u"There are already some presets with the same names in the destination "
        u"folder, overwrite?",  // 171
        u" file copied",        // 172
        u" files copied",       // 173
        u"Import Path",         // 174
        u"Export Path",         // 175
        u"Browse",              // 176
        u"Reset",               // 177
        u"",                    // 178
        u"Rename",              // 179
        u"Notes",               // 180
        u"Import",              // 181
        u"Export",              // 182
        u"A preset with the specified name already exists. Please specify a different "
        u"name.",                                                    // 183
        u"Preset Manager",                                           // 184
        u"Preset Name",                                              // 185
        u"Custom preset name",                                       // 186
        u"Preset Group",                                             // 187
        u"Custom preset group name",                                 // 188
        u"Custom preset description",                                // 189
        u"Settings Subsets",                                         // 190
        u"Please specify which settings subsets you wish to save:",  // 191
        u"Save Settings",                                            // 192
        u"Bracket",                                                  // 193
        u"",                                                         // 194
        u"",                                                         // 195
        u"",                                                         // 196
        u"Medium",                                                   // 197
        u"High",                                                     // 198
        u"Very High",                                                // 199
        u"Maximum",                                                  // 200
        u"Auto",                                                     // 201
        u"Small",                                                    // 202
        u"Unable to locate help file",                               // 203
        u"Window Width",                                             // 204
        u"Window Height",                                            // 205
        u"Window Maximized",                                         // 206
        u"Collapsed Groups",                                         // 207
        u"Color Theme",                                              // 208
        u"Black",                                                    // 209
        u"Silver",                                                   // 210
        u"Brightness",                                               // 211
        u"Main Preview",                                             // 212
        u"Main Preview Background Color",                            // 213
        u"Thumbnail",                                                // 214
        u"Thumbnail Background Color",                               // 215
        u"Match Background with Mask Color",                         // 216
        u"Thread Count",                                             // 217
        u"Always Show Mask Preview",                                 // 218
        u"Preview Mode",                                             // 219
        u"Preview Split View",                                       // 220
        u"Auto Expand Preview",                                      // 221
        u"Auto Expand Mask Preview",                                 // 222
        u"Default Latitude",                                         // 223
        u"Auto-switch to \"Expand Mask Color\"",                     // 224
        u"",                                                         // 225
        u"",                                                         // 226
        u"",                                                         // 227
        u"Bracketing Parameter",                                     // 228
        u"Bracketing Previews",                                      // 229
        u"Bracketing Step",                                          // 230
        u"Bracketing Replace Previews",                              // 231
        u"Presets Imported",                                         // 232
        u"Update Schedule",                                          // 233
        u"Last Time Updated",                                        // 234
        u"Maximum Cached",                                           // 235
        u"Cache",                                                    // 236
        u"Thumbnail Cache Size",                                     // 237
        u"Maximum Size",                                             // 238
        u"Maximum Thumbnail Size",                                   // 239
        u"Use Last Params",                                          // 240
        u"Use Parameters From Last Session As Default",              // 241
        u"Show File Names",                                          // 242
        u"Prepare On Startup",                                       // 243
        u"Prepare Editable Versions At The Beginning",               // 244
        u"License Accepted",                                         // 245
        u"Data Collection Accepted",                                 // 246
        u"Default",                                                  // 247
        u"Smoothing: Normal",                                        // 248
        u"Smoothing: Medium",                                        // 249
        u"Smoothing: Strong",                                        // 250
        u"Enhance: Glamour",                                         // 251
        u"Enhance: Tones",                                           // 252
        u"Enhance: High Key",                                        // 253
        u"Enhance: Low Key",                                         // 254
        u"Default settings applied to whole image with skin tones selection set to "
        u"Auto",                                                                // 255
        u"Slightly more aggressive smoothing than default settings",            // 256
        u"Slightly more aggressive than Normal",                                // 257
        u"Slightly more aggressive than Medium",                                // 258
        u"Glamour settings applied to whole image for a soft, contrasty look",  // 259
        u"Tonal enhancements applied to selected skin tones only",              // 260
        u"Enhancements to achieve a typical high key look",                     // 261
        u"Enhancements to achieve more of a typical low key look",              // 262
        u"Filter Settings",                                                     // 263
        u"Smoothing",                                                           // 264
        u"Fine",                                                                // 265
        u"Fine Detail Smoothing",                                               // 266
        u"Medium",                                                              // 267
        u"Medium Detail Smoothing",                                             // 268
        u"Large",                                                               // 269
        u"Large Detail Smoothing",                                              // 270
        u"Threshold",                                                           // 271
        u"Portrait Size",                                                       // 272
        u"Auto Detect",                                                         // 273
        u"Small (4x6 - 8x10)",                                                  // 274
        u"Medium (8x10 - 11x16)",                                               // 275
        u"Large (11x16 and larger)",                                            // 276
        u"Masking",                                                             // 277
        u"Masking",                                                             // 278
        u"Mask",                                                                // 279
        u"Apply Skin Color Mask",                                               // 280
        u"Auto Mask Status",                                                    // 281
        u"Last Used",                                                           // 282
        u"Custom",                                                              // 283
        u"Feathering",                                                          // 284
        u"Opacity",                                                             // 285
        u"Mask Skin",                                                           // 286
        u"Mask People",                                                         // 287
        u"Skin Color Mask Opacity",                                             // 288
        u"",                                                                    // 289
        u"Hue Spread",                                                          // 290
        u"Tonal Spread",                                                        // 291
        u"Hue",                                                                 // 292
        u"Skin Color Mask Hue",                                                 // 293
        u"",                                                                    // 294
        u"Saturation",                                                          // 295
        u"Skin Color Mask Saturation",                                          // 296
        u"",                                                                    // 297
        u"Luminance",                                                           // 298
        u"Skin Color Mask Luminance",                                           // 299
        u"",                                                                    // 300
        u"Latitude",                                                            // 301
        u"Skin Color Mask Latitude",                                            // 302
        u"",                                                                    // 303
        u"Skin Color Mask Matte",                                               // 304
        u"None",                                                                // 305
        u"White",                                                               // 306
        u"Enhancements",                                                        // 307
        u"Sharpness",                                                           // 308
        u"Softness",                                                            // 309
        u"Warmth",                                                              // 310
        u"Skin Tone Warmth",                                                    // 311
        u"",                                                                    // 312
        u"Tint",                                                                // 313
        u"Skin Color Tint",                                                     // 314
        u"Contrast",                                                            // 315
        u"",                                                                    // 316
        u"",                                                                    // 317
        u"Uniformity",                                                          // 318
        u"Skin Healing",                                                        // 319
        u"Face Centric",                                                        // 320
        u"",                                                                    // 321
        u"",                                                                    // 322
        u"",                                                                    // 323
        u"Portrait Fill Light",                                                 // 324
        u"Intensity",                                                           // 325
        u"Harshness",                                                           // 326
        u"Direction",                                                           // 327
        u"Spread",                                                              // 328
        u"Output Options",                                                      // 329
        u"Convert Skin Tones Mask To Transparency",                             // 330
        u"Output On New Layer",                                                 // 331
        u"Current Layer",                                                       // 332
        u"New Layer",                                                           // 333
        u"New Document",                                                        // 334
        u"New Layer Opacity",                                                   // 335
        u"Output Type",                                                         // 336
        u"Current Preview",                                                     // 337
        u"All Previews",                                                        // 338
        u"Run From Console",                                                    // 339
        u"Very Dark Gray",                                                      // 340
        u"Dark Gray",                                                           // 341
        u"Medium Gray",                                                         // 342
        u"Light Gray",                                                          // 343
        u"Very Light Gray",                                                     // 344
        u"Mask Defaults",                                                       // 345
        u"Interface",                                                           // 346
        u"Select Theme",                                                        // 347
        u"Image Background Color",                                              // 348
        u"Performance",                                                         // 349
        u"Multiprocessor Support",                                              // 350
        u"Number of Threads",                                                   // 351
        u"Changes to \"Performance\" parameters will take effect next time you start "
        u"the filter.",             // 352
        u"Batch Settings",          // 353
        u"File Settings",           // 354
        u"JPEG Settings",           // 355
        u"Quality",                 // 356
        u"Tiff Settings",           // 357
        u"Compression",             // 358
        u"Same As Original",        // 359
        u"None",                    // 360
        u"Zip",                     // 361
        u"On",                      // 362
        u"Off",                     // 363
        u"",                        // 364
        u"Manage Presets",          // 365
        u"",                        // 366
        u"",                        // 367
        u"About",                   // 368
        u"Not a skin color",        // 369
        u"Document",                // 370
        u"",                        // 371
        u"",                        // 372
        u"",                        // 373
        u"",                        // 374
        u"",                        // 375
        u"",                        // 376
        u"",                        // 377
        u"",                        // 378
        u"",                        // 379
        u"",                        // 380
        u"",                        // 381
        u"Check for Updates",       // 382
        u"Open License Agreement",  // 383
        u"Open Preferences",        // 384
        u"",                        // 385
        u"",                        // 386
        u"",                        // 387
        u"Language",                // 388
        u"",                        // 389
        u"",                        // 390
        u"",                        // 391
        u"",                        // 392
        u"",                        // 393
        u"",                        // 394
        u"",                        // 395
        u"",                        // 396
        u"",                        // 397
        u"",                        // 398
        u"",                        // 399
        u"",                        // 400
        u"",                        // 401
        u"",                        // 402
        u"",                        // 403
        u"",                        // 404
        u"",                        // 405
        u"",                        // 406
        u"",                        // 407
        u"",                        // 408
        u"",                        // 409
        u"",                        // 410
        u"Please help us improve your experience with our products, services and "
        u"customer support by automatically sending diagnostic and usage data.",  // 411
        u"Use Mask",                                                              // 412
        u"",                                                                      // 413
        u"",                                                                      // 414
        u"hr.",                                                                   // 415
        u"min.",                                                                  // 416
        u"sec.",                                                                  // 417
        u"Elapsed time: ",                                                        // 418
        u"Estimated time left: ",                                                 // 419
        u"",                                                                      // 420
    };
    // Returning a reference rather than a copy is what lets operator() hand out entries by
    // reference; the static outlives every caller, so those references never dangle.
    return table;
}

// Out-of-range numbers get a reference to this object. A reference to a temporary would be
// destroyed when operator() returns and leave the caller a dangling reference. Nothing writes to
// this string, so every rejected number shares the same empty value.
const std::u16string kEmpty;

}  // namespace

// The one instance callers use. operator() reads only Table() and kEmpty, so the result of a
// lookup does not depend on any state held in this object.
const UiTextTable g_UiTexts;

// Looks up one text by its number; whatever the number, the returned reference stays valid for the
// rest of the program and must not be used to change the text, since it is const.
const std::u16string& UiTextTable::operator()(int number) const {
    // Rejects numbers on both sides before any indexing, since std::array::operator[] does not
    // check bounds. A number below kFirstUiText, such as a negative one, thus yields the empty
    // string instead of reading before the table. This check keeps the index inside the array only
    // while kLastUiText - kFirstUiText stays below kUiTextCount, so the two bounds and the table
    // length have to change together.
    if (number < kFirstUiText || number > kLastUiText) return kEmpty;
    // The subtraction is done in int after the range check, so it is never negative and the cast
    // to size_t cannot wrap. kFirstUiText maps to index 0. By the numbering the table keeps, text
    // 12 lands at index 10, which holds "Close".
    return Table()[static_cast<size_t>(number - kFirstUiText)];
}
