-- Builds an Ardour session for the export check, run by ardour7-lua (scripts/check-daw.sh):
-- one stereo audio track with Kettleburn on it, a factory preset applied, and the drum loop as
-- a region that fills the session range.
--
-- args: SESSION_DIR NAME VST3|LV2 PRESET_LABEL LOOP_WAV LOOP_FRAMES SAMPLE_RATE LOOKAHEAD(0..1)
-- The lookahead is a VST3 parameter value (0 Off, 0.5 1 ms, 1 2 ms); the LV2 offers Ardour no
-- controls, so there it stays at the preset's.
local dir, name, format, preset, loop = arg[1], arg[2], arg[3], arg[4], arg[5]
local frames, rate, lookahead = tonumber(arg[6]), tonumber(arg[7]), tonumber(arg[8])
assert(lookahead, "usage: ardour7-lua ardour-session.lua DIR NAME VST3|LV2 PRESET LOOP FRAMES RATE LOOKAHEAD")

local function fail(what)
  print("FAIL  " .. what)
  os.exit(1)
end

AudioEngine:set_backend("None (Dummy)", "", "")
AudioEngine:set_sample_rate(rate)
if AudioEngine:start(false) ~= 0 then fail("the dummy audio engine does not start") end
if not create_session(dir, name, rate) then fail("cannot create the session in " .. dir) end

local track = Session:new_audio_track(2, 2, nil, 1, "Drums", ARDOUR.PresentationInfo.max_order,
                                      ARDOUR.TrackMode.Normal, true):front()
local types = { VST3 = ARDOUR.PluginType.VST3, LV2 = ARDOUR.PluginType.LV2 }
local proc = ARDOUR.LuaAPI.new_plugin(Session, "Brenmoor Kettleburn", types[format], preset)
if proc:isnil() then fail("Ardour does not find the " .. format .. " of Brenmoor Kettleburn") end
if track:add_processor_by_index(proc, 0, nil, true) ~= 0 then fail("cannot add the plug-in to the track") end

local plugin = proc:to_insert():plugin(0)
local applied = plugin:last_preset()
print("Preset: " .. tostring(applied.label) .. (applied.valid and "" or " (not valid)"))
if not applied.valid or applied.label ~= preset then fail("Ardour did not apply the preset \"" .. preset .. "\"") end
-- Controls a user could automate: control inputs other than the LV2 wrapper's enable and
-- freewheel ports, which Ardour drives itself.
local host_ports = { ["Enabled"] = true, ["Free Wheeling"] = true }
local controls = 0
for i = 0, plugin:parameter_count() - 1 do
  local pid = plugin:nth_parameter(i, true)
  if plugin:parameter_is_control(pid) and plugin:parameter_is_input(pid) and not host_ports[plugin:parameter_label(pid)] then
    print("  control " .. pid .. ": " .. plugin:parameter_label(pid))
    controls = controls + 1
  end
end
print("Controls Ardour offers: " .. controls)
local function parameter_id(label)
  for i = 0, plugin:parameter_count() - 1 do
    local pid = plugin:nth_parameter(i, true)
    if plugin:parameter_label(pid) == label then return pid end
  end
  fail("no " .. label .. " control on the " .. format)
end
-- What Ardour shows right after a program change, before any audio ran: every control must
-- already read the new program's values. The session's own preset comes last again.
if format == "VST3" then
  local programs = {
    { "Drum Slam / Drums / Bus / Bus Slam", 1.0, 0.30 },
    { "Classic / Drums / Kick / Kick Punch", 0.0, 0.0 },
    { preset, 1.0, 0.60 },
  }
  local engine, pound = parameter_id("Engine"), parameter_id("Drum Slam Pound")
  for _, p in ipairs(programs) do
    local label, expected_engine, expected_pound = p[1], p[2], p[3]
    if not plugin:load_preset(plugin:preset_by_label(label)) then fail("Ardour cannot load \"" .. label .. "\"") end
    local shown_engine = ARDOUR.LuaAPI.get_processor_param(proc, engine)
    local shown_pound = ARDOUR.LuaAPI.get_processor_param(proc, pound)
    print(string.format("Program %s: Engine %.3f, Drum Slam Pound %.3f", label, shown_engine, shown_pound))
    if math.abs(shown_engine - expected_engine) > 1e-6 or math.abs(shown_pound - expected_pound) > 1e-6 then
      fail("after loading \"" .. label .. "\" Ardour shows the previous program's controls")
    end
  end
end
if format == "VST3" then
  local found = false
  for i = 0, plugin:parameter_count() - 1 do
    local pid = plugin:nth_parameter(i, true)
    if plugin:parameter_label(pid) == "Lookahead" then
      ARDOUR.LuaAPI.set_processor_param(proc, pid, lookahead)
      found = true
    end
  end
  if not found then fail("no Lookahead control on the VST3") end
end

local playlist = track:playlist():to_stateful():id():to_s()
Session:save_state("", false, false, false, false, false)
close_session()

-- Headless Ardour cannot import audio, so the loop goes into the saved session as an embedded
-- (not copied) stereo source, one Source per channel, and a region without fades.
local length = Temporal.timepos_t(frames):str()
local file = dir .. "/" .. name .. ".ardour"
local f = assert(io.open(file))
local xml = f:read("a")
f:close()
local function source(id, channel)
  return string.format('<Source name="%s" type="audio" flags="" id="%d" captured-for="" channel="%d" origin="" gain="1"/>',
                       loop, id, channel)
end
local region = string.format('<Region name="drumloop" muted="0" opaque="1" locked="0" video-locked="0" automatic="0" '
  .. 'whole-file="0" import="0" external="1" sync-marked="0" left-of-split="0" right-of-split="0" hidden="0" '
  .. 'position-locked="0" valid-transients="0" start="a0" length="%s@a0" position="a0" sync-position="a0" stretch="1" '
  .. 'shift="1" layering-index="0" tag="" envelope-active="0" default-fade-in="0" default-fade-out="0" '
  .. 'fade-in-active="0" fade-out-active="0" scale-amplitude="1" id="900003" type="audio" first-edit="nothing" '
  .. 'source-0="900001" source-1="900002" master-source-0="900001" master-source-1="900002" channels="2"/>', length)
local range = string.format('<Location id="900004" name="session" start="a0" end="%s" flags="IsSessionRange" '
  .. 'locked="0" timestamp="0" cue="0"/>', length)
local function replace(pattern, replacement, what)
  local n
  xml, n = xml:gsub(pattern, (replacement:gsub("%%", "%%%%")), 1)
  if n ~= 1 then fail("the saved session has no " .. what) end
end
replace("<Sources/>", "<Sources>" .. source(900001, 0) .. source(900002, 1) .. "</Sources>", "empty source list")
replace("<Locations/>", "<Locations>" .. range .. "</Locations>", "empty location list")
local opening = '<Playlist id="' .. playlist .. '"[^>]-'
local open_tag = xml:match("(" .. opening .. ")/>")
if not open_tag then fail("the saved session has no empty playlist " .. playlist) end
replace(opening .. "/>", open_tag .. ">" .. region .. "</Playlist>", "playlist " .. playlist)
f = assert(io.open(file, "w"))
f:write(xml)
f:close()

-- Reloading proves Ardour takes the edited session; saving writes it in Ardour's own form.
if not load_session(dir, name) then fail("Ardour does not load the edited session") end
local regions = Session:route_by_name("Drums"):to_track():playlist():region_list():size()
print("Session: " .. regions .. " region, " .. Session:current_end_sample() .. " frames")
if regions ~= 1 or Session:current_end_sample() ~= frames then fail("the drum loop is not the session's one region") end
Session:save_state("", false, false, false, false, false)
close_session()
print("ok    session " .. file)
