# The Kestrune Guitar plug-in: the processor, the sample loader, the playing styles and the editor
# on top of the voice engine and its MIDI playing logic.
set(KESTRUNE_GUITAR_LV2URI "https://pellatro.com/plugins/kestrune-guitar")

juce_add_plugin(KestruneGuitar
  PRODUCT_NAME "Kestrune Guitar"
  COMPANY_NAME "Pellatro"
  COMPANY_WEBSITE "https://pellatro.com"
  BUNDLE_ID com.pellatro.kestrune-guitar
  PLUGIN_MANUFACTURER_CODE Pltr
  PLUGIN_CODE Kgtr
  FORMATS ${KESTRUNE_PLUGIN_FORMATS}
  IS_SYNTH TRUE
  NEEDS_MIDI_INPUT TRUE
  NEEDS_MIDI_OUTPUT FALSE
  IS_MIDI_EFFECT FALSE
  EDITOR_WANTS_KEYBOARD_FOCUS FALSE
  VST3_CATEGORIES Instrument Sampler
  AU_MAIN_TYPE kAudioUnitType_MusicDevice
  LV2URI ${KESTRUNE_GUITAR_LV2URI}
  COPY_PLUGIN_AFTER_BUILD FALSE)

target_compile_definitions(KestruneGuitar PUBLIC JucePlugin_LV2URI="${KESTRUNE_GUITAR_LV2URI}")
# The plug-in links the framework every binary links; the guitar's objects are the tests' own.
kestrune_plugin_framework(KestruneGuitar)
kestrune_link(KestruneGuitar PLUGIN kestrune_guitar)
