# Documentation of args, the object every tick receives.
module FWX
  module ArgsDocs
    def docs_method_sort_order
      %i[docs_class docs_state docs_entities docs_tick_count docs_grid docs_audio docs_audio_playback
         docs_audio_one_shot docs_audio_volume docs_audio_procedural docs_audio_files docs_easing]
    end

    def docs_class
      <<~'DOCS'
        * FWX::Args
        ~args~ is handed to ~tick~ every frame. It holds ~state~, ~inputs~, ~outputs~, ~grid~,
        ~audio~, ~geometry~, ~layout~, ~easing~ and ~fwx~ (the runtime).
        #+begin_src ruby
          def tick args
            args.outputs.labels << { x: 10, y: 710, text: "tick #{Kernel.tick_count}" }
          end
        #+end_src
      DOCS
    end

    def docs_state
      <<~'DOCS'
        * ~args.state~
        A bag of your game's data that survives hot reloads: any property can be read and written, and
        ~||=~ gives a value once. Keep Hashes, Arrays, numbers, Strings and Symbols in it: that is what
        ~$fwx.save_state~ can save and load back. ~args.state.new_entity(:name, x: 1)~ makes a nested
        bag of the same kind.
        ** Surprise: nil punning
        A property that was never set reads as nil, but that nil forgives for a while:
        - arithmetic on it (~args.state.score + 1~) is skipped and answers nil, and the log says
          "* WARNING: Method invocation on a nil value detected."; the sixth such call raises
          "The method ~+~ was invoked on ~score~ within args.state, but ~score~ has a value of nil";
        - asking it for a property (~args.state.player.x~) answers nil and stores an empty entity as
          ~args.state.player~, with "* WARNING: Given Ruby's safe operator, auto-initialization of
          ~nil~ properties on ~args.state~ is deprecated." A later ~args.state.player ||= { x: 100 }~
          then does nothing: the player stays an empty entity whose x is nil.
        nil is one object, so in the tick of such a read a call on any other nil is forgiven as well
        (~FWX::ReadMe.docs_surprises_nil~). So set every default with ~||=~ at the top of ~tick~,
        before anything reads it.
        ~$fwx.trace_nil_punning!~ logs where such values come from; ~$fwx.disable_nil_punning!~ (or
        ~args.state = {}~ in ~boot~) makes these calls fail at once.
        #+begin_src ruby
          def tick args
            args.state.player ||= { x: 100, y: 100, w: 32, h: 32 }
            args.state.score ||= 0
            args.state.player.x += 1 if args.inputs.keyboard.right
            args.outputs.solids << args.state.player
          end
        #+end_src
      DOCS
    end

    def docs_entities
      <<~'DOCS'
        * Entities: ~args.state.new_entity~ and ~new_entity_strict~
        ~args.state.new_entity(:enemy, x: 10, hp: 3)~ makes a bag of the same kind as ~args.state~ with
        those properties, a name (~entity_name~), a number of its own (~entity_id~) and the tick it was
        made (~created_at~); a block can set more. Any property can be read (nil until set) or written,
        and it is saved with the state.

        ~new_entity_strict(:bullet, x: 0, y: 0)~ keeps only the properties it was made with: reading or
        writing another raises "* ERROR: The *strict* entity with name :bullet doesn't have the property
        z." That catches a misspelt name at once.
        #+begin_src ruby
          def tick args
            args.state.enemies ||= []
            if args.inputs.keyboard.key_down.e
              args.state.enemies << args.state.new_entity(:enemy, x: 100, y: 300, hp: 3) { |e| e.w = 32 }
            end
            bullet = args.state.new_entity_strict(:bullet, x: 0, y: 0)
            bullet.x += 5
          end
        #+end_src
      DOCS
    end

    def docs_tick_count
      <<~'DOCS'
        * ~Kernel.tick_count~
        The number of the current tick, 0 on the first tick after a reset.
        #+begin_src ruby
          def tick args
            args.state.spawned_at ||= Kernel.tick_count
            args.outputs.labels << { x: 10, y: 700, text: "alive for #{Kernel.tick_count - args.state.spawned_at} ticks" }
          end
        #+end_src
      DOCS
    end

    def docs_grid
      <<~'DOCS'
        * ~args.grid~
        The canvas: 1280 by 720 in landscape (720 by 1280 in portrait), origin at the bottom left.
        #+begin_src ruby
          def tick args
            args.outputs.labels << { x: args.grid.w / 2, y: args.grid.h / 2, text: "centre", alignment_enum: 1 }
          end
        #+end_src
      DOCS
    end

    def docs_audio
      <<~'DOCS'
        * Sound and music: ~args.audio~
        A Hash of the sounds that play, by any key you choose: add an entry to start a sound, change
        the entry to change it, delete the key to stop it. After every tick the engine starts the new
        entries and applies the changes. A sound that ends by itself (without ~looping~) is removed
        from the Hash. Ogg, WAV and MP3 files can be played.
        ** An entry's keys
        - ~input:~ the path of the sound file (or samples, see ~FWX::Args.docs_audio_procedural~);
        - ~gain:~ the volume, 1.0 by default (0.0 is silent);
        - ~pitch:~ 1.0 by default; 2.0 plays an octave higher and twice as fast;
        - ~looping:~ true to start again at the end (default false);
        - ~paused:~ true to pause (the position is kept), false to go on;
        - ~playtime:~ the position in seconds; the engine writes it back every tick, and writing another
          value jumps there;
        - ~x:~, ~y:~ where the sound comes from (default 0, 0), see below;
        - ~length:~ (written by the engine when the sound starts) its duration in seconds.
        ~gain~ or ~pitch~ that is not a number counts as 0.0, so ~gain: "loud"~ is silent.
        ** Surprise: x and y are not pixels
        The listener stands at 0, 0 and a sound grows quieter with its distance beyond 1: ~x: 1.0~
        plays from the right at full volume, ~x: 640~ from so far away that it is nearly silent. Pan
        with values from -1.0 (left) to 1.0 (right). Only mono sounds are placed; stereo files play as
        they are.
        ** What goes wrong
        An entry the engine cannot play is removed from ~args.audio~. A file that is missing or cannot
        be decoded is named in the log, once per path, with the reason ("Could not play sound
        sounds/music.ogg: the file is missing"); an ~input~ that is neither a String nor an Array of
        three elements is removed without a message. Assigning anything other than the engine's Hash
        to ~args.audio~ is replaced by an empty one at the end of the tick, which stops every sound.
        #+begin_src ruby
          def tick args
            args.audio[:music] ||= { input: "sounds/music.ogg", looping: true, gain: 0.5 }
            args.audio[:music][:paused] = !args.audio[:music][:paused] if args.inputs.keyboard.key_down.p
            args.audio.delete(:music) if args.inputs.keyboard.key_down.m
          end
        #+end_src
      DOCS
    end

    def docs_audio_playback
      <<~'DOCS'
        * Pitch, position and play time of a sound
        Change an entry while it plays: the engine applies it after the tick. ~playtime~ and ~length~
        tell how far a sound is; ~args.audio.sync!~ applies changes and reads ~playtime~ at once, not at
        the end of the tick.
        #+begin_src ruby
          def tick args
            args.audio[:engine] ||= { input: "sounds/engine.ogg", looping: true, pitch: 1.0 }
            engine = args.audio[:engine]
            if engine
              engine[:pitch] = 1.0 + args.state.speed.to_f / 10
              engine[:x] = ((args.state.car_x || 640) - 640) / 640   # -1.0 left .. 1.0 right
              engine[:playtime] = 0 if args.inputs.keyboard.key_down.r   # back to the start
              seconds_left = (engine[:length] || 0) - (engine[:playtime] || 0)
              args.outputs.labels << { x: 10, y: 700, text: "%.1f s left" % seconds_left }
            end
          end
        #+end_src
      DOCS
    end

    def docs_audio_one_shot
      <<~'DOCS'
        * One-off sound effects: ~args.outputs.sounds~
        Push a path (or ~{ input:, gain: }~) to play a sound once; the engine gives it a key of its own
        in ~args.audio~ (beginning ~ONE_TIME_SOUND_~), and removes it when it has played. ~input:~ may also
        be samples, ~[channels, rate, samples]~ (see ~docs_audio_procedural~). A value that is not a String,
        a Hash or nil raises "* ERROR: I don't know how to parse ..."; a Hash whose ~input:~ cannot play is
        reported once in the log and dropped, and the game ticks on.
        #+begin_src ruby
          def tick args
            args.outputs.sounds << "sounds/jump.wav" if args.inputs.keyboard.key_down.space
            args.outputs.sounds << { input: "sounds/coin.wav", gain: 0.3 } if args.inputs.keyboard.key_down.c
          end
        #+end_src
      DOCS
    end

    def docs_audio_volume
      <<~'DOCS'
        * The master volume: ~args.audio.volume~
        A number from 0.0 to 1.0 that scales every sound (1.0 by default, 0.4 on iOS); larger or smaller
        values are clamped, anything but a number raises ArgumentError
        "* ERROR: ~args.audio.volume~ must be a number from 0.0 to 1.0". A web build in production is
        silent while its page lacks the keyboard focus.
        #+begin_src ruby
          def tick args
            args.audio.volume = 0.5
            args.audio.volume = 2     # stored as 1.0
          end
        #+end_src
      DOCS
    end

    def docs_audio_procedural
      <<~'DOCS'
        * Samples and generated sound
        ~input:~ can also be an Array ~[channels, rate, samples]~: ~channels~ 1 (mono) or 2 (stereo,
        the samples interleaved left, right), ~rate~ in samples per second (Integers), and
        - ~samples~ an Array of numbers from -1.0 to 1.0: played once (or looped) like a file;
        - or any object that answers ~call~: a generated sound. Each time the engine needs more, it
          calls it without arguments; it must answer an Array of numbers (a few thousand at a time).
          Answering nil (or anything that is not an Array) ends the sound after what was queued has
          played. ~length~ is 0.0 for a generated sound.
        #+begin_src ruby
          def tick args
            args.state.phase ||= 0.0
            tone = lambda do
              Array.new(2048) do
                args.state.phase += 2 * Math::PI * 440 / 44100
                Math.sin(args.state.phase) * 0.2
              end
            end
            args.audio[:beep] ||= { input: [1, 44100, tone], gain: 0.5 }
            args.audio[:click] ||= { input: [2, 44100, [0.0, 0.5, 1, -1]] }
          end
        #+end_src
      DOCS
    end

    def docs_audio_files
      <<~'DOCS'
        * Sound files: Ogg, WAV and MP3
        Ogg Vorbis (and MP3) files suit music; WAV files short effects. A WAV file is read as unsigned
        8-bit, signed 16-bit or 32-bit float samples, mono or stereo; every file must be mono or
        stereo. A file is decoded once and kept: playing it again does not decode it again.
        ** Surprise: the 44.1 kHz rule
        A WAV file recorded at more than 44100 Hz (48 kHz is common) logs
        "* ERROR: Invalid sample rate for =sounds/x.wav=. ... please resample to 44100Hz." with the
        ffmpeg command to do it. The file still loads and plays; resample it and the message goes away.
        #+begin_src
          ffmpeg -i sounds/jump.wav -ar 44100 sounds/output.wav
        #+end_src
        #+begin_src ruby
          def tick args
            args.outputs.sounds << "sounds/jump.wav" if args.inputs.keyboard.key_down.space
          end
        #+end_src
      DOCS
    end

    def docs_easing
      <<~'DOCS'
        * Easing: ~args.easing~ (also ~Easing~)
        A progress from 0.0 to 1.0 over a number of ticks, shaped by a curve, to animate with.
        - ~Easing.smooth_stop(start_at:, tick_count:, duration:, power: 1)~ starts fast and slows down;
          ~smooth_start~ the other way round; ~smooth_step~ both. ~flip: true~ runs from 1.0 to 0.0.
          Before ~start_at~ the answer is 0, after the end 1 (Integers there, Floats between).
        - ~start_tick.ease(duration, :quad)~ (asked of the tick a movement began) composes named curves
          (~:identity~, ~:flip~, ~:quad~, ~:cube~, ~:quart~, ~:quint~ ...) or lambdas. It is slower than
          ~smooth_...~ and says so once in the log.
        #+begin_src ruby
          def tick args
            args.state.started_at ||= Kernel.tick_count
            perc = Easing.smooth_stop(start_at: args.state.started_at, tick_count: Kernel.tick_count,
                                      duration: 60, power: 3)
            args.outputs.solids << { x: 100 + 800 * perc, y: 360, w: 20, h: 20 }
            args.state.started_at.ease(60, :quad)
          end
        #+end_src
      DOCS
    end
  end

  class Args
    extend Docs
    extend ArgsDocs
  end
end
