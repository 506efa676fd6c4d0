; The serial bootloader of the simulated PIC16F877A: the search, write and end commands
; at 19200 baud, flash writes word by word, the image's reset words kept in the boot block.
;
; Memory map (words):
;   0x0000-0x0003  the bootloader's own jump to 0x1F00 (the image's words 0-3 go to 0x1FF9)
;   0x0004-0x1EFF  the application, written as the packets say
;   0x1F00-0x1FF7  the bootloader (writes there are acknowledged and skipped)
;   0x1FF8         clrf PCLATH, so that the image's reset words run as after a reset
;   0x1FF9-0x1FFC  the image's words 0-3
;   0x1FFD-0x1FFF  on to the image's word 4
        list    p=16f877a
        #include <p16f877a.inc>

        __CONFIG _HS_OSC & _WDT_OFF & _PWRTE_ON & _BODEN_OFF & _LVP_OFF & _CPD_OFF & _WRT_OFF & _DEBUG_OFF & _CP_OFF

        errorlevel -302                 ; the banks are selected by hand

BOOT            equ     0x1F00          ; first word of the boot block
APP_ENTRY       equ     0x1FF8          ; where the application is started
SLOT            equ     0x1FF9          ; the image's words 0-3
RESET_WORDS     equ     4               ; words 0-3 are the reset vector

CMD_SEARCH      equ     0xEA
REP_SEARCH      equ     0xEB
CMD_WRITE       equ     0xE3
REP_WRITE       equ     0xE7
REP_OK          equ     0xE4
REP_REFUSED     equ     0xEE            ; second byte of the answer to a refused packet
CMD_END         equ     0xED

MAX_DATA        equ     d'36'           ; data bytes of one packet (18 words)
BAUD_DIVISOR    equ     d'64'           ; 20 MHz, BRGH=1: 19231 baud

; A unit of the receive limit is 256 * 256 turns of 5 cycles: 65.7 ms at 20 MHz.
WINDOW_UNITS    equ     d'15'           ; the search window after a reset: 0.99 s
BYTE_UNITS      equ     d'15'           ; silence inside a packet that drops it: 0.99 s

BUFFER          equ     0x20            ; the packet's data bytes, bank 0

; Common RAM, reached from every bank.
        cblock  0x70
        limit_l, limit_h, limit_u       ; receive limit, counted down
        address_h, address_l            ; word address of the next word
        count                           ; byte count of the packet
        checksum                        ; the packet's data checksum
        sum
        left
        target_h, target_l              ; where the next word is written
        scratch
        endc

; ---------------------------------------------------------------- reset vector
        org     0x0000
        movlw   high boot
        movwf   PCLATH
        goto    boot
        nop

; ---------------------------------------------------------------- boot block
        org     BOOT
boot:
        clrf    STATUS
        movlw   high boot               ; also when erased words ran into the boot block
        movwf   PCLATH
        bsf     STATUS,RP0              ; bank 1
        movlw   BAUD_DIVISOR
        movwf   SPBRG
        movlw   (1 << TXEN) | (1 << BRGH)
        movwf   TXSTA
        bsf     TRISC,7                 ; RX
        bcf     TRISC,6                 ; TX: gpsim drives the pin only with TRISC6 clear
        bcf     STATUS,RP0              ; bank 0
        movlw   (1 << SPEN) | (1 << CREN)
        movwf   RCSTA

; About 1 s for the search byte; other bytes are noise and the window runs on.
window:
        movlw   WINDOW_UNITS
        movwf   limit_u
        clrf    limit_h
        clrf    limit_l
window_wait:
        call    receive_timed
        btfsc   STATUS,C
        goto    window_over
        xorlw   CMD_SEARCH
        btfss   STATUS,Z
        goto    window_wait
        goto    answer_search

; No search byte came: start the application, or listen again while none is written.
window_over:
        call    application_absent
        btfsc   STATUS,Z
        goto    window
        goto    start_application

answer_search:
        movlw   REP_SEARCH
        call    transmit

; Found: commands until the end command; bytes that are no command are ignored.
command:
        call    receive
        xorlw   CMD_SEARCH
        btfsc   STATUS,Z
        goto    answer_search
        xorlw   CMD_SEARCH ^ CMD_WRITE
        btfsc   STATUS,Z
        goto    write_packet
        xorlw   CMD_WRITE ^ CMD_END
        btfsc   STATUS,Z
        goto    end_command
        goto    command

end_command:
        movlw   REP_OK
        call    transmit
        goto    window_over

; Write packet: address high, address low, byte count, checksum, data. The whole packet
; is received and checked before a word is written, so a refused packet writes nothing.
write_packet:
        call    receive_packet_byte
        btfsc   STATUS,C
        goto    command
        movwf   address_h
        call    receive_packet_byte
        btfsc   STATUS,C
        goto    command
        movwf   address_l
        call    receive_packet_byte
        btfsc   STATUS,C
        goto    command
        movwf   count
        call    receive_packet_byte
        btfsc   STATUS,C
        goto    command
        movwf   checksum

        movlw   MAX_DATA + 1
        subwf   count,w
        btfsc   STATUS,C
        goto    discard_packet

        movlw   BUFFER
        movwf   FSR
        bcf     STATUS,IRP
        movf    count,w
        movwf   left
        btfsc   STATUS,Z
        goto    packet_received
store_byte:
        call    receive_packet_byte
        btfsc   STATUS,C
        goto    command
        movwf   INDF
        incf    FSR,f
        decfsz  left,f
        goto    store_byte

; The checksum covers the data bytes of whole words: an odd count's last byte is not in it.
packet_received:
        bcf     STATUS,C
        rrf     count,w
        movwf   left
        clrf    sum
        movlw   BUFFER
        movwf   FSR
        movf    left,f
        btfsc   STATUS,Z
        goto    check_sum
add_word:
        movf    INDF,w
        addwf   sum,f
        incf    FSR,f
        movf    INDF,w
        addwf   sum,f
        incf    FSR,f
        decfsz  left,f
        goto    add_word
check_sum:
        movf    sum,w
        xorwf   checksum,w
        btfss   STATUS,Z
        goto    refuse_packet

        bcf     STATUS,C
        rrf     count,w
        movwf   left
        movlw   BUFFER
        movwf   FSR
        movf    left,f
        btfsc   STATUS,Z
        goto    acknowledge
write_word:
        ; From the boot block up (0x2000 and above included) the rest is skipped.
        movlw   high BOOT
        subwf   address_h,w
        btfsc   STATUS,C
        goto    acknowledge
        movf    address_h,w
        movwf   target_h
        movf    address_l,w
        movwf   target_l
        ; The image's reset words go to their slot.
        movf    address_h,f
        btfss   STATUS,Z
        goto    word_placed
        movlw   RESET_WORDS
        subwf   address_l,w
        btfsc   STATUS,C
        goto    word_placed
        movlw   low SLOT
        addwf   address_l,w
        movwf   target_l
        movlw   high SLOT
        movwf   target_h
word_placed:
        call    flash_write
        incf    address_l,f
        btfsc   STATUS,Z
        incf    address_h,f
        decfsz  left,f
        goto    write_word
acknowledge:
        movlw   REP_WRITE
        call    transmit
        movlw   REP_OK
        call    transmit
        goto    command

; A count above the buffer: its data bytes are read and thrown away, then refused.
discard_packet:
        call    receive_packet_byte
        btfsc   STATUS,C
        goto    command
        decfsz  count,f
        goto    discard_packet
refuse_packet:
        movlw   REP_WRITE
        call    transmit
        movlw   REP_REFUSED
        call    transmit
        goto    command

; Hand over as a reset would, but with the USART on: the last reply leaves the wire first.
start_application:
        bsf     STATUS,RP0
wait_sent:
        btfss   TXSTA,TRMT
        goto    wait_sent
        clrf    STATUS
        goto    APP_ENTRY

; ---------------------------------------------------------------- subroutines, bank 0

; W: the next received byte; no limit.
receive:
        btfss   PIR1,RCIF
        goto    receive
        goto    take_byte

; A packet byte within BYTE_UNITS; C set when none came.
receive_packet_byte:
        movlw   BYTE_UNITS
        movwf   limit_u
        clrf    limit_h
        clrf    limit_l
; W: the next byte, C clear; C set when the limit ran out. Five cycles a turn.
receive_timed:
        btfsc   PIR1,RCIF
        goto    take_byte
        decfsz  limit_l,f
        goto    receive_timed
        decfsz  limit_h,f
        goto    receive_timed
        decfsz  limit_u,f
        goto    receive_timed
        bsf     STATUS,C
        return
take_byte:
        ; An overrun stops the receiver until CREN is set again.
        btfss   RCSTA,OERR
        goto    read_byte
        bcf     RCSTA,CREN
        bsf     RCSTA,CREN
read_byte:
        movf    RCREG,w
        bcf     STATUS,C
        return

; Sends W once the transmit register is free.
transmit:
        btfss   PIR1,TXIF
        goto    transmit
        movwf   TXREG
        nop                             ; TXIF follows TXREG a cycle later
        return

; Writes the word at INDF (high byte, then low byte) to target_h:target_l; FSR moves on
; by two. The chip keeps 14 bits.
flash_write:
        bsf     STATUS,RP1              ; bank 2
        movf    target_h,w
        movwf   EEADRH
        movf    target_l,w
        movwf   EEADR
        movf    INDF,w
        andlw   0x3F
        movwf   EEDATH
        incf    FSR,f
        movf    INDF,w
        movwf   EEDATA
        incf    FSR,f
        bsf     STATUS,RP0              ; bank 3
        bsf     EECON1,EEPGD
        bsf     EECON1,WREN
        movlw   0x55
        movwf   EECON2
        movlw   0xAA
        movwf   EECON2
        bsf     EECON1,WR
        nop
        nop
wait_written:
        btfsc   EECON1,WR
        goto    wait_written
        bcf     EECON1,WREN
        bcf     STATUS,RP0
        bcf     STATUS,RP1
        return

; Z set when the image's word 0 in its slot is erased (0x3FFF): no application yet.
application_absent:
        bsf     STATUS,RP1              ; bank 2
        movlw   high SLOT
        movwf   EEADRH
        movlw   low SLOT
        movwf   EEADR
        bsf     STATUS,RP0              ; bank 3
        bsf     EECON1,EEPGD
        bsf     EECON1,RD
        nop
        nop
        bcf     STATUS,RP0              ; bank 2
        comf    EEDATA,w
        movwf   scratch
        movf    EEDATH,w
        andlw   0x3F
        xorlw   0x3F
        iorwf   scratch,w
        bcf     STATUS,RP1
        return

; ---------------------------------------------------------------- the image's start
        org     APP_ENTRY
        clrf    PCLATH                  ; as after a reset
        org     SLOT
        dw      0x3FFF, 0x3FFF, 0x3FFF, 0x3FFF
        bcf     PCLATH,3                ; an image whose words 0-3 fall through
        bcf     PCLATH,4
        goto    RESET_WORDS

        end
