package com.kelmorant.agent.standin;

/**
 * Fields of every primitive type, static and per instance, for the tests of
 * the library's transfer of Java primitive values. The values are chosen so
 * that every byte of their encoding tells.
 */
public final class PrimitiveValues {
    public static boolean staticBoolean = true;
    public static byte staticByte = (byte) 0xF1;
    public static char staticChar = '\u20AC';
    public static short staticShort = (short) -2;
    public static int staticInt = 0x01020304;
    public static long staticLong = 0x0102030405060708L;
    public static float staticFloat = Float.NaN;
    public static double staticDouble = -1.5;
    public static String staticText = "not primitive";

    public boolean instanceBoolean = false;
    public byte instanceByte = (byte) 0x7F;
    public char instanceChar = 'A';
    public short instanceShort = (short) 0x1234;
    public int instanceInt = -1;
    public long instanceLong = Long.MIN_VALUE;
    public float instanceFloat = 1.0f;
    public double instanceDouble = Double.longBitsToDouble(0x7FF0000000000123L);  // a NaN
    public Object instanceObject = new Object();

    public PrimitiveValues() {}
}
