# Recording and replaying a game's input. A recording keeps every typed
# input call that reaches the runtime's CBridge, with the tick it came in,
# and saves the list as a replay file; a replay resets the game, reseeds the
# random generator and makes the same calls again in the same ticks, with
# :replay as their sender. Runs on the simulation thread, from the tick
# chain, the console and the command line.
module FWX
  class Recording
    REPLAY_VERSION = '2.1'
    READABLE_VERSIONS = ['2.0', '2.1'].freeze
    LIVE_BACKUP_FILE = 'replay.temp.txt'
    LAST_REPLAY_FILE = 'last_replay.txt'
    # Global ticks during which a start, stop or completion counts as recent.
    DEBOUNCE_TICKS = 5
    MAX_SPEED = 60

    PLAYER_WORDS = %w[one two three four].freeze
    # The calls that carry the keyboard's keys and text, which the console
    # takes from the game while it is open.
    KEYBOARD_ENTRY_NAMES = [:key_down_raw, :key_up_raw, :scancode_down_raw, :scancode_up_raw, :textinput].freeze
    # The entry of a tick in which the console took the keyboard from the
    # game (it opened): the game's keys were forgotten there, and a replay
    # forgets them in the same tick.
    CONSOLE_TOOK_KEYBOARD = :console_took_keyboard
    # Calls recorded with three values (their lines have seven parts).
    THREE_VALUE_NAMES = [:mouse_wheel, :finger_down, :finger_move].freeze
    # The calls a recording keeps, and so the only methods a replay file may
    # name (staging calls the named method on the runtime), each with what
    # it is replayed with: its value count is the length of its list, and
    # each value is of the kind named (:code an Integer-valued number, as
    # key codes, modifiers, buttons and stick values are; :number any finite
    # number; :text a String; :flag true, false or nil; :controller_key a
    # controller key slot).
    ENTRY_VALUES = begin
      values = { mouse_position: [:number, :number], key_down_raw: [:code, :code], key_up_raw: [:code, :code],
                 scancode_down_raw: [:code, :code], scancode_up_raw: [:code, :code], textinput: [:text],
                 mouse_move: [:number, :number], mouse_button_pressed: [:code], mouse_button_up: [:code],
                 mouse_wheel: [:number, :number, :flag], finger_down: [:code, :number, :number],
                 finger_move: [:code, :number, :number], finger_up: [:code] }
      %w[key_down key_held key_up].each do |event|
        PLAYER_WORDS.each { |word| values["#{event}_player_#{word}".to_sym] = [:controller_key] }
      end
      %w[left_analog_x left_analog_y right_analog_x right_analog_y].each do |stick|
        (1..4).each { |player| values["#{stick}_player_#{player}".to_sym] = [:code] }
      end
      PLAYER_WORDS.each do |word|
        values["controller_#{word}_connected".to_sym] = [:text]
        values["controller_#{word}_disconnected".to_sym] = []
      end
      values[CONSOLE_TOOK_KEYBOARD] = []
      values.freeze
    end
    ENTRY_NAMES = ENTRY_VALUES.keys.freeze
    VALUE_KIND_TEXTS = { code: 'an Integer', number: 'a finite number', text: 'a String',
                         flag: 'true, false or nil', controller_key: 'a controller key slot' }.freeze
    # Key codes, ticks and the like are 32-bit numbers in the engine.
    LARGEST_CODE = 2_147_483_647
    # The tick of what input showed as the recording started: the one
    # before the first after the recording's reset.
    STARTING_TICK = -1
    # Version 2.0 files knew WASD only by key code: each such key entry gets
    # its scancode twin.
    WASD_SCANCODES = { 119 => 26, 97 => 4, 115 => 22, 100 => 7 }.freeze
    SCANCODE_TWINS = { key_down_raw: :scancode_down_raw, key_up_raw: :scancode_up_raw }.freeze

    RECORDING_STARTED_TEXT = 'Recording started. When completed, open the console to save it using ' \
                             '$recording.stop FILE_NAME (or cancel).'
    NO_SEED_TEXT = "* ERROR:\n" \
                   "To start recording, you must provide an integer value to\n" \
                   "seed random number generation.\n"
    ALREADY_RECORDING_TEXT = "* ERROR:\n" \
                             "You are already recording, first cancel (or stop) the current recording.\n"
    REPLAYING_TEXT = "* ERROR:\n" \
                     "You are currently replaying a recording, first stop the replay.\n"
    RECORDING_TEXT = "* ERROR:\n" \
                     "You are currently recording, first stop (or cancel) the recording.\n"
    NO_FILE_NAME_TEXT = "* ERROR:\n" \
                        "To please specify a file name when calling:\n" \
                        "$recording.stop FILE_NAME\n" \
                        "\n" \
                        "If you do NOT want to save the recording, call:\n" \
                        "$recording.cancel\n"
    NOT_RECORDING_TEXT = 'You are not currently recording. Use start_recording(seed_number) to start recording.'
    NO_REPLAY_FILE_TEXT = "* ERROR:\n" \
                          "Please provide a file name to $recording.start.\n"
    NO_REPLAY_TEXT = "* ERROR:\n" \
                     "No replay is currently running. Call ~$replay.start FILE_NAME, speed: 1~ to start a replay.\n"
    CALLBACK_RAISED_TEXT = '* ERROR: Exception was raised when on_replay_completed_successfully\'s callback was invoked.'

    attr_reader :runtime, :input_history, :seed_number, :replay_file_name, :replay_completed_at,
                :replay_stopped_at, :replay_started_at, :recording_started_at, :recording_stopped_at,
                :keys_to_ignore_during_recording, :live_backup
    attr_accessor :should_reset_after_replay_completed
    attr_writer :on_replay_tick, :on_replay_completed_successfully

    def initialize(runtime)
      @runtime = runtime
      @is_recording = false
      @is_replaying = false
      @input_history = []
      @global_input_order = 1
      @live_backup = true
      @keys_to_ignore_during_recording = []
      @should_reset_after_replay_completed = true
      @replay_completed_successfully = false
    end

    # Queries.

    def is_recording?
      @is_recording
    end

    def is_replaying?
      @is_replaying
    end

    def replay_completed_successfully?
      @replay_completed_successfully
    end

    def clear_replay_stopped_at!
      @replay_stopped_at = nil
    end

    def recording_recently_completed?
      __recent__(@recording_stopped_at)
    end

    def replay_recently_started?
      __recent__(@replay_started_at)
    end

    def replay_recently_stopped?
      __recent__(@replay_stopped_at)
    end

    def replay_recently_completed?
      __recent__(@replay_completed_at)
    end

    # Callbacks: given a block, it is kept; without one, the kept one.

    def on_replay_tick(&block)
      @on_replay_tick = block if block
      @on_replay_tick
    end

    def on_replay_completed_successfully(&block)
      @on_replay_completed_successfully = block if block
      @on_replay_completed_successfully
    end

    # Recording.

    def start_recording(seed_number = nil, rng_seed: nil, simulation_speed: nil, live_backup: true)
      seed = seed_number || rng_seed
      # A seed must reach srand as an Integer; a text would raise there.
      seed = seed.to_i if seed.is_a?(Float)
      unless seed.is_a?(Integer)
        __log__(NO_SEED_TEXT)
        __set_command__('$recording.start rng_seed: 100')
        return nil
      end
      if @is_recording
        __log__(ALREADY_RECORDING_TEXT)
        __set_command__('$recording.cancel')
        return nil
      end
      if @is_replaying
        __log__(REPLAYING_TEXT)
        return nil
      end

      __log__("* INFO:\nRecording has begun with RNG seed value set to #{seed}.\n" \
              "Simulation speed: #{simulation_speed || @runtime.simulation_speed || 1}. " \
              "Live backup: #{live_backup ? LIVE_BACKUP_FILE : 'off'}.\n" \
              "When you are done, open the Console and save the recording with\n" \
              "~$recording.stop 'replay.txt'~ (or throw it away with ~$recording.cancel~).\n")
      __set_command_silent__("$recording.stop 'replay.txt'")
      @keys_to_ignore_during_recording = __console_toggle_keys__
      @is_recording = true
      @runtime.__reset__
      @seed_number = seed
      @runtime.simulation_speed = simulation_speed if simulation_speed
      @runtime.set_rng(seed)
      @input_history = []
      @global_input_order = 1
      # Input ignored before this recording says nothing about where it ends.
      @last_recorded_input_was_ignored = nil
      @last_recorded_input_was_ignored_at = nil
      # The reset emptied the game's keyboard.
      @keyboard_forgotten = true
      @live_backup = live_backup
      @runtime.write_file(LIVE_BACKUP_FILE, __header__(-1, Time.now.to_s)) if live_backup
      __record_starting_state__
      @frame_start = @input_history.length
      @recording_started_at = __global_tick__
      __notify__(RECORDING_STARTED_TEXT, 300)
      nil
    end

    alias start start_recording

    def record_input_history(name, value_1, value_2, value_count, clear_cache = false)
      return nil unless __keep__(name, value_1, value_2)

      __add_entry__([name, value_1, value_2, value_count, @global_input_order, Kernel.tick_count])
    end

    def record_input_history_3_params(name, value_1, value_2, value_3, clear_cache = false)
      return nil unless __keep__(name, value_1, value_2)

      __add_entry__([name, value_1, value_2, value_3, 3, @global_input_order, Kernel.tick_count])
    end

    def record_input?(name, raw_key, modifier)
      return false if __console_visible__
      return false if @is_replaying
      return false unless @is_recording

      # A console key's press is the console's (replayed, it would open the
      # console). A release reaches the game, like the console key's after
      # it closed the console or the enter's that ran the start command.
      if name == :key_down_raw
        names = KeyboardKeys.sdl_to_key(raw_key.to_i, modifier.to_i) || []
        return false if names.any? { |n| @keys_to_ignore_during_recording.include?(n) }
      end
      true
    end

    # Called once a frame, after the console's tick: when the console took
    # the keyboard (it opened on a key of this frame's input, or is open),
    # the keys and text recorded since the last call never reached the game
    # and are not kept; a replay gives the game what it got. The recording
    # then ends where that input began, as it does for ignored input.
    # Taking the keyboard, the console also emptied the game's keys (held
    # keys, releases still due): the first frame it does is recorded, for
    # the replay to do the same there. Once the console is closed the game
    # has the keyboard again, and what the console took no longer marks
    # where the recording ends.
    def console_ticked(took_input)
      from = @frame_start || @input_history.length
      if took_input && @is_recording
        if from < @input_history.length
          kept = []
          dropped = []
          @input_history[from..-1].each { |e| (KEYBOARD_ENTRY_NAMES.include?(e[0]) ? dropped : kept) << e }
          unless dropped.empty?
            @input_history = @input_history[0, from] + kept
            @last_recorded_input_was_ignored = true
            @last_recorded_input_was_ignored_at ||= dropped[0][-1]
            __rewrite_live_backup__ if @live_backup
          end
        end
        __add_entry__([CONSOLE_TOOK_KEYBOARD, 0, 0, 0, @global_input_order, Kernel.tick_count]) unless @keyboard_forgotten
      end
      @keyboard_forgotten = took_input ? true : false
      if @last_recorded_input_was_ignored && !__console_visible__
        @last_recorded_input_was_ignored = nil
        @last_recorded_input_was_ignored_at = nil
      end
      @frame_start = @input_history.length
      nil
    end

    def stop_recording(file_name = nil)
      if file_name.nil?
        __log__(NO_FILE_NAME_TEXT)
        return nil
      end
      unless @is_recording
        __log__(NOT_RECORDING_TEXT)
        return nil
      end

      # Typing the stop command into the console is not part of the game.
      stopped_at = @last_recorded_input_was_ignored ? @last_recorded_input_was_ignored_at : Kernel.tick_count
      given = file_name.to_s
      file_name = __game_file_name__(given)
      # A replay ends before the entries of the stop's tick (and any after
      # it, from the console typing cut off): they are not written.
      kept = @input_history.select { |e| e[-1] < stopped_at || e[-1] == STARTING_TICK }
      text = __header__(stopped_at, Time.now.to_s) + kept.map { |e| "#{e.inspect}\n" }.join
      # A file that cannot be written keeps the recording, so it can be
      # saved under another name.
      unless @runtime.write_file(file_name, text)
        __log__("* ERROR:\nThe recording could not be saved at #{file_name}.\n" \
                "It is still running: save it under another name with ~$recording.stop FILE_NAME~.\n")
        return false
      end
      @runtime.write_file(LAST_REPLAY_FILE, text)
      command = "$replay.start '#{file_name}', speed: 1"
      __log__("The recording has been saved successfully at #{file_name}. " \
              "You can replay it with ~#{command}~ (or ~$fwx.start_replay '#{file_name}'~).")
      if file_name != given
        __log__("* NOTE: Recordings are saved inside the game folder: #{given} was saved as " \
                "#{file_name} (#{__game_folder__}/#{file_name}).")
      end
      __set_command__(command)
      stop_recording_core
      __notify__("Recording saved to #{file_name}. Replay it with #{command}")
      __log__("You can run the replay later on startup using: ./fenwhistle #{__game_folder_argument__} --replay #{file_name}")
      @recording_stopped_at = __global_tick__
      true
    end

    alias stop stop_recording

    def cancel
      stop_recording_core
      __notify__('Recording cancelled.')
      nil
    end

    def stop_recording_core
      @is_recording = false
      @input_history = []
      @global_input_order = 1
      @runtime.__reset__
      nil
    end

    # Replay.

    def start_replay(file_name = nil, speed: 1)
      return nil if replay_recently_stopped?

      __start_replay__(file_name, speed)
    end

    def replay_next_tick(file_name, speed: 1, &block)
      lines = caller.map { |l| "*** #{l}" }.join("\n")
      __log__("* INFO - Replay queued for next tick for file_name: =#{file_name}=, speed: ~#{speed}~.\n" \
              "** Caller\n#{lines}")
      @replay_next_tick_file = file_name
      @replay_next_tick_speed = __clamp_speed__(speed)
      @replay_next_tick_block = block
      nil
    end

    alias start_replay_next_tick replay_next_tick

    def stop_replay(message = 'Replay has been stopped.')
      @runtime.simulation_speed = 1
      unless @is_replaying
        __log__(NO_REPLAY_TEXT)
        __set_command__("$replay.start 'replay.txt', speed: 1")
        return nil
      end

      __log__("#{message} (#{__global_tick__})")
      $replay_data = nil
      @global_input_order = 1
      @replay_stopped_at = __global_tick__
      __set_command_silent__("$replay.start '#{@replay_file_name}', speed: 1")
      @is_replaying = false
      @replay_next_tick_block = nil
      failure = @replay_completed_callback_exception
      if failure
        @replay_completed_callback_exception = nil
        __log__(CALLBACK_RAISED_TEXT)
        raise failure
      end
      @runtime.__reset__ if @should_reset_after_replay_completed
      __notify__(message)
      nil
    end

    # The tick chain's calls, in the ticks the game's own tick runs.

    def tick_before
      if @replay_next_tick_file && !@is_replaying
        file = @replay_next_tick_file
        speed = @replay_next_tick_speed
        @replay_next_tick_file = nil
        # Queued on purpose, so not held back by a replay that just stopped.
        __start_replay__(file, speed)
      end
      stage_replay_values
    end

    def tick_after
      return nil unless @is_replaying

      args = @runtime.args
      @on_replay_tick.call(args) if @on_replay_tick
      @replay_next_tick_block.call(args) if @replay_next_tick_block
      nil
    end

    def stage_replay_values
      return nil unless @is_replaying

      data = $replay_data
      return nil unless data.is_a?(Hash)
      # A paused game does not move on, so its input waits too.
      return nil if @runtime.paused
      # Input recorded after game tick n was seen in tick n + 1: nothing is
      # due before the first tick after the replay's reset.
      return nil if Kernel.tick_count < 0

      data[:global_tick_count] += 1
      stopped_at = data[:stopped_at]
      if stopped_at != -1 && stopped_at - data[:stopped_at_current_tick] <= 1
        __complete_replay__
        return nil
      end

      entries = data[:input_history][data[:stopped_at_current_tick]] || []
      speed = (@runtime.simulation_speed || 1).abs
      speed = 1 if speed < 1
      if stopped_at != -1 && data[:global_tick_count] % (60 * speed) == 0
        seconds = (stopped_at + data[:started_at] - data[:global_tick_count]).idiv(60 * speed)
        __log__("Replay ends in #{seconds} second(s). (#{__global_tick__})")
      end
      data[:stopped_at_current_tick] += 1
      entries.each { |entry| __replay_entry__(entry) }
      nil
    end

    def __replay_entry__(entry)
      values = [entry[:value_1], entry[:value_2], entry[:value_3]].first(entry[:value_count])
      @runtime.send(entry[:name], *values, :replay)
    end

    # A replay file's text as replay data; raises on anything it cannot
    # read, before anything has changed.
    def parse_replay(text, file_name)
      lines = text.to_s.split("\n")
      version = lines.first.to_s.strip.sub('replay_version ', '')
      unless READABLE_VERSIONS.include?(version)
        raise "The replay file #{file_name} is not compatible with this version of Fenwhistle Playkit. " \
              'Please recreate the replay (sorry).'
      end

      data = { input_history: {}, seed: nil, stopped_at: -1, recorded_at: nil, stopped_at_current_tick: -1,
               global_tick_count: __global_tick__, started_at: __global_tick__, at_start: [] }
      position = 0
      lines.each do |raw|
        line = raw.strip
        next if line.empty? || line.start_with?('replay_version')

        if line.start_with?('seed')
          data[:seed] = __header_number__(line, -(2**62), 2**62 - 1, 'an Integer')
        elsif line.start_with?('stopped_at')
          data[:stopped_at] = __header_number__(line, -1, LARGEST_CODE, "-1 or a tick from 0 to #{LARGEST_CODE}")
        elsif line.start_with?('recorded_at')
          data[:recorded_at] = line.sub('recorded_at', '').strip
        elsif line.start_with?('[')
          entry, tick = __parse_entry__(line)
          # What input showed at the start is set as the replay starts.
          if tick == STARTING_TICK
            data[:at_start] << entry
            next
          end

          __add_parsed__(data, tick, entry, position += 1)
          twin = version == '2.0' ? __scancode_twin__(entry) : nil
          __add_parsed__(data, tick, twin, position += 1) if twin
        else
          raise "Replay data seems corrupt. I don't know how to parse #{line}."
        end
      end
      history = data[:input_history]
      history.keys.each do |tick|
        history[tick] = history[tick].sort_by { |e| [e[:id], e[:position]] }.map { |e| e[:entry] }
      end
      data
    end

    private

    # The game-relative name `write_file` writes for `name`: blank and "."
    # segments (a leading "/" among them) dropped. A ".." stays, for the
    # writer to refuse.
    def __game_file_name__(name)
      parts = name.split('/').reject { |part| part.empty? || part == '.' }
      parts.empty? ? name : parts.join('/')
    end

    def __game_folder__
      __runtime_text__(:get_absolute_game_dir)
    end

    # The folder to name after ./fenwhistle, run from the installation: the
    # game's path below it, else its absolute path.
    def __game_folder_argument__
      folder = __game_folder__
      base = __runtime_text__(:get_base_dir).chomp('/')
      inside = !base.empty? && folder.start_with?("#{base}/")
      inside ? folder[(base.length + 1)..-1] : folder
    end

    def __runtime_text__(name)
      @runtime.respond_to?(name) ? @runtime.send(name).to_s : ''
    end

    def __recent__(stamp)
      return false if stamp.nil?

      elapsed = __global_tick__ - stamp
      elapsed >= 0 && elapsed <= DEBOUNCE_TICKS
    end

    def __global_tick__
      Kernel.global_tick_count
    end

    def __log__(text)
      @runtime.log_info(text)
    end

    def __notify__(text, duration = nil)
      if duration
        @runtime.notify_extended!(message: text, duration: duration)
      else
        @runtime.notify!(text)
      end
      nil
    end

    def __console__
      @runtime.console
    end

    def __console_visible__
      console = __console__
      console.respond_to?(:visible?) && console.visible? ? true : false
    end

    def __set_command__(command)
      console = __console__
      console.set_command(command) if console.respond_to?(:set_command)
    end

    def __set_command_silent__(command)
      console = __console__
      console.set_command_silent(command) if console.respond_to?(:set_command_silent)
    end

    # The console's toggle keys as the keyboard names them ("!" dropped,
    # aliases resolved to the names key presses carry).
    def __console_toggle_keys__
      console = __console__
      keys = if console.respond_to?(:console_toggle_keys)
               console.console_toggle_keys
             elsif console.respond_to?(:toggle_keys)
               console.toggle_keys
             else
               []
             end
      KeyboardKeys.press_names(keys).uniq
    end

    # Ignored calls stamp where the recording's own input ended.
    def __keep__(name, value_1, value_2)
      if record_input?(name, value_1, value_2)
        @last_recorded_input_was_ignored = nil
        @last_recorded_input_was_ignored_at = nil
        return true
      end
      if @is_recording
        @last_recorded_input_was_ignored = true
        @last_recorded_input_was_ignored_at ||= Kernel.tick_count
      end
      false
    end

    # What input shows as the recording starts, recorded under the tick
    # before the first (and set as a replay starts, before its first tick),
    # so a replay starts where the live run did though nothing has moved
    # yet: the pointer's place, the controllers plugged in and the sticks
    # held away from the centre.
    def __record_starting_state__
      args = @runtime.respond_to?(:args) ? @runtime.args : nil
      return nil unless args && args.inputs.mouse

      grid = args.grid
      x = args.inputs.mouse.x || 0
      y = args.inputs.mouse.y || 0
      x = grid.transform_x(x) if grid.respond_to?(:transform_x)
      y = grid.transform_y(y) if grid.respond_to?(:transform_y)
      __add_entry__([:mouse_position, x, y, 2, @global_input_order, STARTING_TICK])
      args.inputs.controllers.each_with_index do |c, i|
        next unless c.connected

        name = "controller_#{PLAYER_WORDS[i]}_connected".to_sym
        __add_entry__([name, c.name.to_s, 0, 1, @global_input_order, STARTING_TICK])
      end
      sticks = @runtime.respond_to?(:__cb_stick_values__) ? @runtime.__cb_stick_values__ : {}
      sticks.each do |name, value|
        __add_entry__([name, value, 0, 1, @global_input_order, STARTING_TICK]) if value && value != 0
      end
      nil
    end

    def __rewrite_live_backup__
      text = __header__(-1, Time.now.to_s) + @input_history.map { |e| "#{e.inspect}\n" }.join
      @runtime.write_file(LIVE_BACKUP_FILE, text)
    end

    def __add_entry__(entry)
      @input_history << entry
      @runtime.append_file(LIVE_BACKUP_FILE, "#{entry.inspect}\n") if @live_backup
      @global_input_order += 1
      nil
    end

    def __header__(stopped_at, recorded_at)
      "replay_version #{REPLAY_VERSION}\nstopped_at #{stopped_at}\nseed #{@seed_number}\nrecorded_at #{recorded_at}\n"
    end

    # A whole number of simulations a tick from 1 to MAX_SPEED: 2.5 runs 2
    # (the tick chain runs speed - 1 extra simulations), as --speed does.
    def __clamp_speed__(speed)
      return 1 unless speed.is_a?(Numeric)

      speed = speed.to_f
      return 1 unless speed >= 1 # NaN too
      return MAX_SPEED if speed >= MAX_SPEED

      speed.to_i
    end

    def __start_replay__(file_name, speed)
      if file_name.nil?
        __log__(NO_REPLAY_FILE_TEXT)
        __set_command__("$replay.start 'replay.txt', speed: 1")
        return nil
      end
      # Recording and replaying exclude each other.
      if @is_recording
        __log__(RECORDING_TEXT)
        return nil
      end

      file_name = file_name.to_s
      text = @runtime.read_file(file_name)
      if text.nil?
        @runtime.log_error("* ERROR: Replay file =#{file_name}= does not exist. Nothing was replayed.")
        return false
      end

      # A refused file is said once and the game runs on without it, as for
      # a missing one: raised into the tick, it stopped every tick after.
      begin
        data = parse_replay(text, file_name)
        __check_replayable__(data, file_name)
      rescue RuntimeError => e
        @runtime.log_error("* ERROR: Replay file =#{file_name}= was refused: #{e.message} Nothing was replayed.")
        return false
      end
      $replay_data = data
      @runtime.__reset__
      @runtime.set_rng(data[:seed])
      @is_replaying = true
      @replay_file_name = file_name
      @replay_completed_successfully = false
      @replay_completed_callback_exception = nil
      @replay_started_at = __global_tick__
      data[:at_start].sort_by { |e| e[:id] }.each { |e| __replay_entry__(e) }
      speed = __clamp_speed__(speed)
      @runtime.simulation_speed = speed
      __log__("Replay started =#{file_name}= speed: #{speed}. (#{__global_tick__})")
      __notify__("Replay started =#{file_name}= speed: #{speed}.")
      true
    end

    # A replay must be the game that was recorded: without its seed it
    # would be another. Input at or after the stop is never reached; the
    # replay still runs, and says what it leaves out.
    def __check_replayable__(data, file_name)
      unless data[:seed]
        raise "Unable able to parse replay file #{file_name}. It has no seed line: the replay would be a " \
              'different game from the one recorded.'
      end
      stopped_at = data[:stopped_at]
      return nil if stopped_at == -1

      count = 0
      first = nil
      data[:input_history].each do |staged, entries|
        tick = staged + 1 # staged one before their tick
        next if tick < stopped_at

        count += entries.length
        first = tick if first.nil? || tick < first
      end
      return nil if count.zero?

      @runtime.log_warn("* WARNING: Replay file =#{file_name}= holds #{count} input(s) at or after its " \
                        "stopped_at #{stopped_at} (the first at tick #{first}). The replay ends at tick " \
                        "#{stopped_at}, so they are not replayed.")
      nil
    end

    def __complete_replay__
      @replay_completed_successfully = true
      __log__('Checking callback provided by ~FWX.recording.on_replay_completed_successfully(&block)~.')
      if @on_replay_completed_successfully
        __log__('Callback found. Invoking ~callback.call(args)~.')
        begin
          @on_replay_completed_successfully.call(@runtime.args)
        rescue Exception => e
          @replay_completed_callback_exception = e
        end
      else
        __log__('No callback found.')
      end
      @replay_completed_at = __global_tick__
      stop_replay("Replay completed [#{@replay_file_name}]. To rerun, bring up the Console and press enter.")
      @runtime.simulation_speed = 1
      nil
    end

    # One "[...]" line: the entry (without its order and tick) and its tick.
    def __parse_entry__(line)
      parts = __entry_parts__(line)
      name = parts[0]
      raise "Replay data seems corrupt. I don't know how to parse #{line}." unless ENTRY_NAMES.include?(name)

      three = THREE_VALUE_NAMES.include?(name)
      if name == :mouse_wheel
        unless parts.length == 6 || parts.length == 7
          raise "Unable to parse replay entry #{line}. Expected 6 or 7 values for mouse_wheel."
        end
      elsif parts.length != (three ? 7 : 6)
        # Seven parts belong to three-value calls only: a text holding a
        # comma must not pass for one.
        raise "Unable able to parse replay entry #{line}. Expected 6 or 7 values."
      end

      values = parts[1..-1]
      if parts.length == 7
        value_1, value_2, value_3, value_count, order, tick = values
      else
        value_1, value_2, value_count, order, tick = values
        value_3 = nil
      end
      value_count = 3 if name == :mouse_wheel
      unless [value_count, order, tick].all? { |v| v.is_a?(Numeric) } && value_count >= 0 && value_count <= 3
        raise "Replay data seems corrupt. I don't know how to parse #{line}."
      end

      unless __integral__(order, 0, 2**53) && __integral__(tick, STARTING_TICK, LARGEST_CODE)
        raise "Unable able to parse replay entry #{line}. Expected its order to be a whole number from 0 to " \
              "#{2**53} and its tick a whole number from #{STARTING_TICK} to #{LARGEST_CODE}."
      end
      __check_entry_values__(line, name, value_count, [value_1, value_2, value_3])
      entry = { id: order.to_i, name: name, value_1: value_1, value_2: value_2, value_3: value_3,
                value_count: value_count.to_i }
      [entry, tick.to_i]
    end

    # Raises unless the entry's value count and values are those its call
    # is replayed with, so that a replay cannot fail after the reset.
    def __check_entry_values__(line, name, value_count, values)
      kinds = ENTRY_VALUES[name]
      if value_count != kinds.length
        raise "Unable able to parse replay entry #{line}. Expected a value count of #{kinds.length} " \
              "for #{name}."
      end
      kinds.each_with_index do |kind, i|
        next if __value_of_kind__?(values[i], kind)

        raise "Unable able to parse replay entry #{line}. Expected value #{i + 1} of #{name} to be " \
              "#{VALUE_KIND_TEXTS[kind]}."
      end
      nil
    end

    def __value_of_kind__?(value, kind)
      case kind
      when :code then __integral__(value, -LARGEST_CODE - 1, LARGEST_CODE)
      when :number then value.is_a?(Numeric) && value.to_f.finite?
      when :text then value.is_a?(String)
      when :flag then value.nil? || value == true || value == false
      when :controller_key
        __integral__(value, 0, LARGEST_CODE) && FWX::Runtime::CBridge::RAW_CONTROLLER_KEY_LOOKUP.key?(value.to_i)
      else false
      end
    end

    def __integral__(value, low, high)
      # The range first: floor raises past the Integer range.
      value.is_a?(Numeric) && value.to_f.finite? && value >= low && value <= high && value == value.floor
    end

    # The number at the end of a "seed" or "stopped_at" line, written with
    # at most 18 digits and within low..high.
    def __header_number__(line, low, high, expected)
      word = line.split(' ').last.to_s
      digits = word.start_with?('-') ? word[1..-1] : word
      whole = !digits.empty? && digits.length <= 18 && digits.each_byte.all? { |b| b >= 48 && b <= 57 }
      number = whole ? word.to_i : nil
      unless number && number >= low && number <= high
        raise "Unable able to parse replay header #{line}. Expected #{line.split(' ').first} to be #{expected}."
      end
      number
    end

    # The entry's name (a Symbol) and values. A line is the inspect text of
    # its Array and is read back as that literal, so typed text holding
    # commas, brackets, quotes or escapes comes back as it was; Integers
    # come back as Floats, as they always have. A line that does not read
    # as one (written by hand) is read as it used to be: cut at commas,
    # brackets and quotes dropped. A line without its closing bracket was
    # cut short, and its last number with it: refused, not read.
    def __entry_parts__(line)
      value = begin
        FWX::Codegen.eval_hash(line)
      rescue StandardError, ScriptError
        nil
      end
      if value.is_a?(Array) && value[0].is_a?(Symbol)
        return [value[0]] + value[1..-1].map { |v| v.is_a?(Integer) ? v.to_f : v }
      end
      unless line.end_with?(']')
        raise "Unable able to parse replay entry #{line}. Expected it to end with ]: the file looks cut short."
      end

      parts = line.delete('[').delete(']').split(',').map(&:strip)
      [parts[0].to_s.delete(':').to_sym] + parts[1..-1].to_a.map { |p| __parse_value__(p) }
    end

    def __parse_value__(text)
      return nil if text.nil?
      return text.delete('"') if text.start_with?('"')
      return text.delete(':').to_sym if text.start_with?(':')
      return true if text == 'true'
      return false if text == 'false'

      text.to_f
    end

    def __scancode_twin__(entry)
      twin_name = SCANCODE_TWINS[entry[:name]]
      return nil unless twin_name

      key = entry[:value_1]
      return nil unless key.is_a?(Numeric) && key == key.to_i

      code = WASD_SCANCODES[key.to_i]
      return nil unless code

      entry.merge(name: twin_name, value_1: code.to_f)
    end

    # Entries go under the staging index, one before their tick.
    def __add_parsed__(data, tick, entry, position)
      (data[:input_history][tick - 1] ||= []) << { id: entry[:id], position: position, entry: entry }
    end
  end

  # The console's short names for replays.
  class Replay
    def self.start(file_name = nil, speed: 1)
      $recording.start_replay(file_name, speed: speed)
    end

    def self.stop
      $recording.stop_replay
    end
  end
end

# The runtime's side: the calls the console, the command line and the
# developer server make, forwarded to the recording; the replay's pointer
# drawn over the game; and reset_and_replay for rerunning the last replay
# from outside the tick.
module FWX
  class Runtime
    REPLAY_MOUSE_CLICK_TICKS = 12
    RESET_AND_REPLAY_INSIDE_TICK = "* ERROR: Can't call reset_and_replay inside tick.\n" \
                                   "Call it from the Console (or outside of ~tick~) instead.\n"

    def start_recording(seed = nil)
      hide_console
      @recording.start_recording(seed)
    end

    def stop_recording(file_name = nil)
      @recording.stop_recording(file_name)
    end

    def cancel_recording
      @recording.cancel
    end

    def start_replay(file_name = 'last_replay.txt', speed: nil)
      hide_console unless read_file(file_name.to_s).nil?
      if speed.nil?
        @recording.start_replay(file_name)
      else
        @recording.start_replay(file_name, speed: speed)
      end
    end

    def stop_replay
      @recording.stop_replay
    end

    def stage_replay_values
      @recording.stage_replay_values
    end

    def reset_and_replay(file_name = 'last_replay.txt', speed: 1, force: false, &block)
      return nil if @production && !force

      @slowmo_factor = 1
      @slowmo_factor_debounce = nil
      replaying = @recording.is_replaying?
      if @paused && replaying
        unpause!
        return nil
      end
      global_tick = __global_tick_count__
      if @is_inside_tick
        # The game calls it every tick until it stops: one report is enough.
        last = @reset_and_replay_refused_at
        @reset_and_replay_refused_at = global_tick
        return nil if last && global_tick - last <= 1

        raise RESET_AND_REPLAY_INSIDE_TICK
      end
      return nil if global_tick < 60
      return nil if @recording.is_recording?
      return nil if @recording.recording_recently_completed?
      return nil if @recording.replay_recently_started? || @recording.replay_recently_completed?

      @recording.stop_replay if replaying
      __reset__
      @simulation_speed = speed
      @recording.replay_next_tick(file_name, speed: speed, &block)
    end

    # While a replay runs, where its pointer is and, just after a click, a
    # ring that grows and fades where it clicked.
    def render_replay_mouse
      return nil unless @recording.is_replaying?

      mouse = @args.inputs.mouse
      x = mouse.x || 0
      y = mouse.y || 0
      out = @args.outputs.reserved
      out << __replay_mouse_border__(x, y, 10, 0, 255)
      out << __replay_mouse_border__(x, y, 12, 255, 255)
      now = __global_tick_count__
      if mouse.click
        @replay_mouse_click_at = now
        @replay_mouse_click_x = x
        @replay_mouse_click_y = y
      end
      at = @replay_mouse_click_at
      return nil if at.nil? || now - at > REPLAY_MOUSE_CLICK_TICKS || now < at

      perc = Easing.smooth_stop(start_at: at, duration: REPLAY_MOUSE_CLICK_TICKS, tick_count: now, power: 2)
      alpha = (255 * (1 - perc)).to_i
      out << __replay_mouse_border__(@replay_mouse_click_x, @replay_mouse_click_y, 40 * perc, 0, alpha)
      out << __replay_mouse_border__(@replay_mouse_click_x, @replay_mouse_click_y, 42 * perc, 255, alpha)
      nil
    end

    private

    def __replay_mouse_border__(x, y, size, shade, alpha)
      { x: x - size / 2, y: y - size / 2, w: size, h: size, r: shade, g: shade, b: shade, a: alpha,
        primitive_marker: :border }
    end
  end
end
